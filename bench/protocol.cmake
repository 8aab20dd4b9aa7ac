parlorvine_add_bench(protocol_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProtocolBench.cpp
  LIBS parlorvine_protocol)
parlorvine_add_bench(json_string_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/JsonStringBench.cpp
  LIBS parlorvine_protocol)
