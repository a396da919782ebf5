# The layers of the code: one static library for each row of the README's map (`src/FOLDER/`,
# what it owns, what it may include), linked to the libraries its row names. Each library's
# sources see only the headers of its own folder and of the folders below it: they are compiled
# against a view of src/ (build/layers/NAME/include) that holds links to those folders alone,
# so an include that runs up against the map names a file the compiler does not find. The
# layout suite (scripts/suites/layout) checks the same rows include by include.
#
# vantrel_layer_target(FOLDER OUT)   the library of a row ("git/store" -> vantrel_git_store)
# vantrel_layer_view(FOLDER OUT)     the include folder that row's sources compile against
# vantrel_add_layer(FOLDER)          the row's library, from the .cpp files it owns

set(VANTREL_MAP_FILE ${CMAKE_SOURCE_DIR}/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANTREL_MAP_FILE})
file(STRINGS ${VANTREL_MAP_FILE} vantrel_map_rows REGEX "^\\| *`src/[a-z0-9_/]+/` *\\|")
set(VANTREL_LAYERS "")
foreach(map_row IN LISTS vantrel_map_rows)
  string(REGEX MATCH "^\\| *`src/([a-z0-9_/]+)/` *\\|[^|]*\\|([^|]*)\\|" matched "${map_row}")
  if(NOT matched)
    message(FATAL_ERROR "README.md: a map row does not read | `src/FOLDER/` | ... | ... |: ${map_row}")
  endif()
  set(layer ${CMAKE_MATCH_1})
  string(REGEX MATCHALL "`[a-z0-9_/]+`" below "${CMAKE_MATCH_2}")
  string(REPLACE "`" "" below "${below}")
  list(APPEND VANTREL_LAYERS ${layer})
  set(VANTREL_LAYER_BELOW_${layer} ${below})
endforeach()
if(NOT VANTREL_LAYERS)
  message(FATAL_ERROR "README.md has no code map")
endif()

function(vantrel_layer_target layer out)
  if(layer STREQUAL "shell")
    # The shell's library without GTK (src/shell/targets.cmake); the window's is built on it.
    set(${out} vantrel_shell_core PARENT_SCOPE)
  else()
    string(REPLACE "/" "_" name "${layer}")
    set(${out} vantrel_${name} PARENT_SCOPE)
  endif()
endfunction()

# The row itself and every row reachable from it by the arrows: a header of a folder below
# includes headers of the folders below that one.
function(vantrel_layer_reach layer out)
  set(reach ${layer})
  set(pending ${layer})
  while(pending)
    list(POP_FRONT pending current)
    foreach(below IN LISTS VANTREL_LAYER_BELOW_${current})
      if(NOT below IN_LIST VANTREL_LAYERS)
        message(FATAL_ERROR "README.md: src/${current}/ may include `${below}`, which the map does not name")
      endif()
      if(NOT below IN_LIST reach)
        list(APPEND reach ${below})
        list(APPEND pending ${below})
      endif()
    endforeach()
  endwhile()
  set(${out} ${reach} PARENT_SCOPE)
endfunction()

# Whether another row lies inside `layer`'s folder (git/store inside git).
function(vantrel_layer_has_rows_inside layer out)
  set(found FALSE)
  foreach(other IN LISTS VANTREL_LAYERS)
    string(FIND "${other}" "${layer}/" at)
    if(at EQUAL 0)
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(vantrel_layer_view layer out)
  string(REPLACE "/" "_" name "${layer}")
  set(view ${CMAKE_BINARY_DIR}/layers/${name}/include)
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  vantrel_layer_reach(${layer} reach)
  # Folders holding other rows first, as real folders, so that a row inside one is linked into it.
  list(SORT reach)
  foreach(folder IN LISTS reach)
    vantrel_layer_has_rows_inside(${folder} has_rows)
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT has_rows)
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${view}/${folder} SYMBOLIC)
      continue()
    endif()
    # The folder's own files and the subfolders no row names, one link each.
    file(MAKE_DIRECTORY ${view}/${folder})
    file(GLOB entries LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/src/${folder}
         CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*)
    foreach(entry IN LISTS entries)
      if(NOT "${folder}/${entry}" IN_LIST VANTREL_LAYERS)
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder}/${entry} ${view}/${folder}/${entry} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# The .cpp files a row owns: those under its folder but not under another row's, entry points
# (main.cpp, *_main.cpp) left out.
function(vantrel_layer_sources layer out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  foreach(other IN LISTS VANTREL_LAYERS)
    string(FIND "${other}" "${layer}/" at)
    if(at EQUAL 0)
      list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${other}/")
    endif()
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/(main|[A-Za-z0-9_]+_main)\\.cpp$")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Compiles `target` against `layer`'s view and links it to the libraries of the rows below.
function(vantrel_layer_compile target layer)
  vantrel_layer_view(${layer} view)
  target_include_directories(${target} PRIVATE ${view})
  target_link_libraries(${target} PUBLIC vantrel_layer_base)
  foreach(below IN LISTS VANTREL_LAYER_BELOW_${layer})
    vantrel_layer_target(${below} below_target)
    # The shell's library is left out of a build without the window and the page.
    target_link_libraries(${target} PUBLIC $<TARGET_NAME_IF_EXISTS:${below_target}>)
  endforeach()
endfunction()

function(vantrel_add_layer layer)
  vantrel_layer_target(${layer} target)
  vantrel_layer_sources(${layer} sources)
  add_library(${target} STATIC ${sources})
  vantrel_layer_compile(${target} ${layer})
endfunction()
