# How libgit2, libdeflate and OpenSSL's libcrypto reach the program: the targets
# vantrel_libgit2 and vantrel_crypto.
#
# Linked in (the default): libgit2 and the libraries it was built with (mbed TLS, libssh2,
# http-parser, PCRE2, zlib) come from their static archives, which libgit2-dev's dependencies
# install beside the shared ones, and so do libdeflate and libcrypto (libssl-dev). A process
# then maps three libraries instead of twenty-four at its start: libgit2's Kerberos (GSSAPI)
# library, with the five it brings, is opened on the first call an HTTP server's Negotiate
# challenge makes (src/git/lg2/gssapi_library.cpp). libcrypto alone took the dynamic linker
# longer to bind than the rest of a start. The symbols of these archives are not exported, so
# a library opened later (libcurl, libssh and the libcrypto and zlib they bring) keeps its own
# copies.
#
# The sanitizer build keeps the shared libraries: its leak suppressions name them by file.
if(VANTREL_SANITIZE)
  set(static_libgit2_default OFF)
else()
  set(static_libgit2_default ON)
endif()
option(VANTREL_STATIC_LIBGIT2 "Link libgit2 and its libraries from their static archives"
       ${static_libgit2_default})

add_library(vantrel_libgit2 INTERFACE)
add_library(vantrel_crypto INTERFACE)
if(VANTREL_STATIC_LIBGIT2)
  # What `pkg-config --static libgit2` names, in its order, plus libdeflate; librt is part of
  # the C library.
  set(archives "")
  set(archive_names "")
  foreach(name IN LISTS LIBGIT2_STATIC_LIBRARIES ITEMS deflate)
    if(name STREQUAL "rt")
      continue()
    endif()
    find_library(VANTREL_ARCHIVE_${name} NAMES lib${name}.a
                 HINTS ${LIBGIT2_STATIC_LIBRARY_DIRS} REQUIRED NO_CACHE)
    list(APPEND archives ${VANTREL_ARCHIVE_${name}})
    list(APPEND archive_names lib${name}.a)
  endforeach()
  find_library(VANTREL_ARCHIVE_crypto NAMES libcrypto.a
               HINTS ${LIBGIT2_STATIC_LIBRARY_DIRS} REQUIRED NO_CACHE)
  list(APPEND archive_names libcrypto.a)
  list(JOIN archive_names ":" excluded)
  target_link_libraries(vantrel_crypto INTERFACE ${VANTREL_ARCHIVE_crypto} Threads::Threads
                        ${CMAKE_DL_LIBS})

  # libgit2's own calls to PCRE2's match-data functions reach the program's versions of them
  # (src/git/lg2/regex_match_data.cpp, as the dynamic linker binds them where libgit2 is a
  # shared library); every other caller, the tests' too, keeps the originals. The names are
  # changed in a copy of libgit2's archive; the build fails where a name is not called there.
  list(GET archives 0 libgit2_archive)
  set(redirected ${CMAKE_BINARY_DIR}/libgit2-redirected.a)
  add_custom_command(OUTPUT ${redirected}
    COMMAND ${CMAKE_COMMAND} -DOBJCOPY=${CMAKE_OBJCOPY} -DNM=${CMAKE_NM}
            -DINPUT=${libgit2_archive} -DOUTPUT=${redirected}
            "-DRENAMES=pcre2_match_data_create_8=vantrel_lg2_pcre2_match_data_create_8;pcre2_match_data_free_8=vantrel_lg2_pcre2_match_data_free_8"
            -P ${CMAKE_CURRENT_LIST_DIR}/redirect_symbols.cmake
    DEPENDS ${libgit2_archive} ${CMAKE_CURRENT_LIST_DIR}/redirect_symbols.cmake
    COMMENT "Redirecting libgit2's calls to the program's own versions"
    VERBATIM)
  add_custom_target(vantrel_libgit2_redirected DEPENDS ${redirected})
  list(REMOVE_AT archives 0)
  add_dependencies(vantrel_libgit2 vantrel_libgit2_redirected)

  # libssh2's archive needs libcrypto's, which comes after it on the link line.
  target_link_libraries(vantrel_libgit2 INTERFACE ${redirected} ${archives} vantrel_crypto)
  target_include_directories(vantrel_libgit2 INTERFACE ${LIBGIT2_INCLUDE_DIRS}
                             ${LIBDEFLATE_INCLUDE_DIRS})
  # The GSSAPI stand-ins are asked for up front: only libgit2, which comes after the core on
  # the link line, calls them. The archives' symbols stay out of the dynamic symbol table.
  target_link_options(vantrel_libgit2 INTERFACE
    LINKER:--undefined=gss_init_sec_context
    LINKER:--exclude-libs,libgit2-redirected.a:${excluded})
  target_compile_definitions(vantrel_libgit2 INTERFACE VANTREL_STATIC_LIBGIT2=1)
else()
  target_link_libraries(vantrel_crypto INTERFACE OpenSSL::Crypto)
  target_link_libraries(vantrel_libgit2 INTERFACE PkgConfig::LIBGIT2 PkgConfig::LIBDEFLATE)
endif()
