# Run under tests/audio/run-with-pulse.sh: the players need a sound server with its null sink.
parlorvine_add_bench(audio_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioBench.cpp
  LIBS parlorvine_audio PkgConfig::OPUS Qt6::Multimedia)
target_include_directories(audio_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
