parlorvine_add_bench(protocol_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProtocolBench.cpp
  LIBS parlorvine_protocol)
