# Not a Google Benchmark: the bare window that scripts/bench-startup starts beside the viewer.
add_executable(bare_quick_window ${CMAKE_CURRENT_LIST_DIR}/BareQuickWindow.cpp)
target_link_libraries(bare_quick_window PRIVATE Qt6::Gui Qt6::Qml Qt6::Quick)
