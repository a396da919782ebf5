# The headless driver of the command interface: one JSON call per input line, one answer line
# per call, events as lines of their own.
add_executable(vantrel-cmd ${CMAKE_CURRENT_LIST_DIR}/vantrel_cmd_main.cpp)
vantrel_layer_compile(vantrel-cmd commands)
target_link_libraries(vantrel-cmd PRIVATE vantrel_commands)
# Every batch of calls through the driver starts a process: the C++ runtime is linked in, so that
# the start does not wait for the dynamic linker to bind libstdc++. The windowed program keeps
# the shared one, which WebKit loads anyway; the sanitizer build keeps it too.
if(VANTREL_STATIC_LIBGIT2)
  target_link_options(vantrel-cmd PRIVATE -static-libstdc++ -static-libgcc)
endif()
