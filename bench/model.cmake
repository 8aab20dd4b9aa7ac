parlorvine_add_bench(far_state_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FarStateBench.cpp
  LIBS parlorvine_model parlorvine_audio)
target_include_directories(far_state_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
