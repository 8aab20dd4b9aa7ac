# Not Google Benchmarks: the bare window and the Controls login form that scripts/bench-startup
# starts beside the viewer.
add_executable(bare_quick_window ${CMAKE_CURRENT_LIST_DIR}/BareQuickWindow.cpp)
target_link_libraries(bare_quick_window PRIVATE Qt6::Gui Qt6::Qml Qt6::Quick)
add_executable(controls_login_form ${CMAKE_CURRENT_LIST_DIR}/ControlsLoginForm.cpp)
target_link_libraries(controls_login_form PRIVATE Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2)
