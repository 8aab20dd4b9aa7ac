parlorvine_add_bench(direct_reassembly_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DirectReassemblyBench.cpp
  LIBS parlorvine_direct)

parlorvine_add_bench(direct_file_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DirectFileBench.cpp
  LIBS parlorvine_direct GTest::gtest)
target_include_directories(direct_file_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
