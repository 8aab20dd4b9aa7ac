parlorvine_add_bench(video_decode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoDecodeBench.cpp ${CMAKE_SOURCE_DIR}/tests/video/VideoTestStreams.cpp
  LIBS parlorvine_video_ffmpeg PkgConfig::FFMPEG)
target_include_directories(video_decode_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/video)
add_dependencies(video_decode_bench parlorvine_video_codecs)
parlorvine_add_bench(video_record_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoRecordBench.cpp
  LIBS parlorvine_video_ffmpeg Qt6::Gui)
