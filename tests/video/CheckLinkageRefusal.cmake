# cmake -DCHECK=<CheckCodecModuleLinkage.cmake> -DVIEWER=<executable> -DMODULES=<module>;...
#       -DEXPECTED=<library>;<library>... -P CheckLinkageRefusal.cmake
# The linkage check run on an executable that needs heavy libraries must fail, naming each one.
execute_process(COMMAND ${CMAKE_COMMAND} "-DVIEWER=${VIEWER}" "-DMODULES=${MODULES}" -P "${CHECK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed an executable that needs heavy libraries:\n${output}")
endif()
# CMake wraps the message: the verdict runs up to the first line of readelf's listing.
string(REGEX REPLACE "[ \n]+" " " output "${output}")
string(REGEX MATCH "needs at start: [^(]*" verdict "${output}")
if(NOT verdict)
  message(FATAL_ERROR "the check failed for another reason:\n${output}")
endif()
foreach(library IN LISTS EXPECTED)
  if(NOT verdict MATCHES " ${library}( |$)")
    message(FATAL_ERROR "the check did not name ${library}: ${verdict}")
  endif()
endforeach()
