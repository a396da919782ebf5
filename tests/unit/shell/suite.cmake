target_link_libraries(${target} PRIVATE vantrel_shell_core)
