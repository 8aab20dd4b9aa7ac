parlorvine_add_bench(transfer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TransferSendBench.cpp ${CMAKE_SOURCE_DIR}/tests/e2ee/IndependentAgent.cpp
  LIBS parlorvine_transfer parlorvine_e2ee OpenSSL::Crypto Qt6::Core)
target_include_directories(transfer_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
