parlorvine_add_bench(connection_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConnectionBench.cpp
  LIBS parlorvine_connection Qt6::WebSockets OpenSSL::Crypto)
target_compile_definitions(connection_bench PRIVATE CONNECTION_SENDER="${CMAKE_CURRENT_LIST_DIR}/connection_sender.py")
