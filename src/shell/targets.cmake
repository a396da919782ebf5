# The desktop shell: the page files and manifest compiled in, the command bridge, the
# permission table (vantrel_shell_core, no GTK), and the GTK/WebKit window (vantrel_shell).

# Without the window (-DVANTREL_SHELL=OFF) the page build is optional: where there is none (a
# fresh clone), the shell's parts and their tests are left out and the core builds alone.
if(NOT VANTREL_SHELL AND NOT EXISTS ${CMAKE_SOURCE_DIR}/ui/dist/index.html)
  message(STATUS "No page build in ui/dist: the shell's parts and their tests are left out")
  return()
endif()

# Build-time packer for the page files and blobs.
add_executable(vantrel_pack_assets ${CMAKE_CURRENT_LIST_DIR}/tools/pack_assets_main.cpp)
target_link_libraries(vantrel_pack_assets PRIVATE PkgConfig::BROTLI)
vantrel_layer_view(shell pack_assets_view)
target_include_directories(vantrel_pack_assets PRIVATE ${pack_assets_view})

# The page: the output of ui/'s build (scripts/build runs it first); a missing page build
# fails the build.
set(VANTREL_PAGE_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
file(GLOB_RECURSE VANTREL_PAGE_FILES CONFIGURE_DEPENDS ${VANTREL_PAGE_DIR}/*)
set(VANTREL_MANIFEST ${CMAKE_SOURCE_DIR}/manifest/vantrel.json)
set(VANTREL_WINDOW_ICON ${CMAKE_SOURCE_DIR}/manifest/icons/32x32.rgba)
set(VANTREL_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/shell/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${VANTREL_EMBEDDED_CPP}
  COMMAND vantrel_pack_assets ${VANTREL_EMBEDDED_CPP} --page ${VANTREL_PAGE_DIR}
          --blob embedded_manifest ${VANTREL_MANIFEST}
          --blob embedded_window_icon ${VANTREL_WINDOW_ICON}
  # index.html is named on its own so that a page build removed after configuring still
  # fails the build instead of leaving the old page in place.
  DEPENDS vantrel_pack_assets ${VANTREL_PAGE_DIR}/index.html ${VANTREL_PAGE_FILES}
          ${VANTREL_MANIFEST} ${VANTREL_WINDOW_ICON}
  COMMENT "Packing the page files into the program"
  VERBATIM)

file(GLOB VANTREL_SHELL_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER VANTREL_SHELL_CORE_SOURCES EXCLUDE REGEX "/run\\.cpp$")
add_library(vantrel_shell_core STATIC ${VANTREL_SHELL_CORE_SOURCES} ${VANTREL_EMBEDDED_CPP})
vantrel_layer_compile(vantrel_shell_core shell)
target_link_libraries(vantrel_shell_core PUBLIC PkgConfig::FONTCONFIG)

if(VANTREL_SHELL)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  file(GLOB VANTREL_SHELL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gtk/*.cpp)
  add_library(vantrel_shell STATIC ${CMAKE_CURRENT_LIST_DIR}/run.cpp ${VANTREL_SHELL_GTK_SOURCES})
  vantrel_layer_compile(vantrel_shell shell)
  target_link_libraries(vantrel_shell PUBLIC vantrel_shell_core PkgConfig::WEBKITGTK)

  # The desktop entry and icons, laid out in the build tree as they would be installed.
  set(VANTREL_SHARE ${CMAKE_BINARY_DIR}/share)
  set(VANTREL_DESKTOP_FILES ${VANTREL_SHARE}/applications/vantrel.desktop)
  add_custom_command(
    OUTPUT ${VANTREL_DESKTOP_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTREL_SHARE}/applications
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/manifest/vantrel.desktop
            ${VANTREL_SHARE}/applications/vantrel.desktop
    DEPENDS ${CMAKE_SOURCE_DIR}/manifest/vantrel.desktop
    VERBATIM)
  foreach(size IN ITEMS 16 32 48 64 128 256)
    set(source_icon ${CMAKE_SOURCE_DIR}/manifest/icons/${size}x${size}.png)
    if(size EQUAL 256)
      set(source_icon ${CMAKE_SOURCE_DIR}/manifest/icons/128x128@2x.png)
    endif()
    set(target_icon ${VANTREL_SHARE}/icons/hicolor/${size}x${size}/apps/vantrel.png)
    add_custom_command(
      OUTPUT ${target_icon}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTREL_SHARE}/icons/hicolor/${size}x${size}/apps
      COMMAND ${CMAKE_COMMAND} -E copy ${source_icon} ${target_icon}
      DEPENDS ${source_icon}
      VERBATIM)
    list(APPEND VANTREL_DESKTOP_FILES ${target_icon})
  endforeach()
  add_custom_target(vantrel_desktop_entry ALL DEPENDS ${VANTREL_DESKTOP_FILES})
endif()
