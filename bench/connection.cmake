parlorvine_add_bench(connection_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectionBench.cpp ${CMAKE_SOURCE_DIR}/tests/e2ee/IndependentAgent.cpp
  LIBS parlorvine_connection Qt6::WebSockets OpenSSL::Crypto)
target_include_directories(connection_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
