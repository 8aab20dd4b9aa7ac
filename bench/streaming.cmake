# Not a Google Benchmark: the bare decode + convert that scripts/bench-streaming runs beside the
# viewer.
add_executable(bare_stream_decode ${CMAKE_CURRENT_LIST_DIR}/BareStreamDecode.cpp)
target_link_libraries(bare_stream_decode PRIVATE parlorvine_core PkgConfig::FFMPEG)
