parlorvine_add_bench(e2ee_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/E2eeVideoOpenBench.cpp ${CMAKE_SOURCE_DIR}/tests/e2ee/IndependentAgent.cpp
  LIBS parlorvine_e2ee OpenSSL::Crypto)
target_include_directories(e2ee_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
