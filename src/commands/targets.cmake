# The headless driver of the command interface: one JSON call per input line, one answer line
# per call, events as lines of their own.
add_executable(vantrel-cmd ${CMAKE_CURRENT_LIST_DIR}/vantrel_cmd_main.cpp)
target_link_libraries(vantrel-cmd PRIVATE vantrel_core)
