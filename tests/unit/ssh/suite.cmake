# The key tests ask libssh itself about the keys they read; the program reaches it through
# its stubs, opened on first use.
target_link_libraries(${target} PRIVATE PkgConfig::LIBSSH)
