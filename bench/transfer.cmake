parlorvine_add_bench(transfer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransferSendBench.cpp ${CMAKE_SOURCE_DIR}/tests/e2ee/IndependentAgent.cpp
  LIBS parlorvine_transfer parlorvine_e2ee OpenSSL::Crypto Qt6::Core)
target_include_directories(transfer_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)

# The far end of the bare wire baseline: a TLS sink in a process of its own.
add_executable(transfer_wire_sink ${CMAKE_CURRENT_LIST_DIR}/WireSinkMain.cpp)
target_link_libraries(transfer_wire_sink PRIVATE OpenSSL::SSL OpenSSL::Crypto)

# The whole relay path against the test peer, set against the engine benchmark's send and the bare
# wire (a GoogleTest executable: it reuses the transfer tests' fixture; not registered with ctest).
add_executable(transfer_path_bench
  ${CMAKE_CURRENT_LIST_DIR}/TransferPathBench.cpp ${CMAKE_SOURCE_DIR}/tests/e2ee/IndependentAgent.cpp
  ${CMAKE_SOURCE_DIR}/tests/connection/PeerProcess.cpp ${CMAKE_SOURCE_DIR}/tests/connection/QuietExit.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(transfer_path_bench PRIVATE parlorvine_transfer parlorvine_connection parlorvine_e2ee
  OpenSSL::SSL OpenSSL::Crypto Qt6::WebSockets Qt6::Network Qt6::Core GTest::gtest GTest::gmock)
add_dependencies(transfer_path_bench transfer_wire_sink)
target_include_directories(transfer_path_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/connection)
target_compile_definitions(transfer_path_bench PRIVATE
  PARLORVINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" PARLORVINE_PEER_DIR="${CMAKE_SOURCE_DIR}/tests/peer"
  PARLORVINE_WIRE_SINK="$<TARGET_FILE:transfer_wire_sink>")
