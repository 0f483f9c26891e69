# One static library per layer or subsystem. A library sees only its own
# headers and those of the libraries it links: its include root is a folder
# of the build tree that holds a link to each of its source folders, so
# `#include "dictation/…"` from a library below dictation does not compile.
#
#   zoved_layer(<target> DIRS <folder>... [LINKS <target>...] [PRIVATE_LINKS <target>...]
#               [EXCLUDE <regex>])
function(zoved_layer target)
  cmake_parse_arguments(arg "" "EXCLUDE" "DIRS;LINKS;PRIVATE_LINKS" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  set(sources)
  foreach(dir ${arg_DIRS})
    file(GLOB_RECURSE dir_sources CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    list(APPEND sources ${dir_sources})
    get_filename_component(parent ${root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/CMakeLists\\.txt$")
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${root})
  # The include roots this library sees, its own and those of the layers
  # below it, for the layering tests (tests/CMakeLists.txt).
  set(roots ${root})
  foreach(link ${arg_LINKS})
    if(TARGET ${link})
      get_target_property(below ${link} ZOVED_LAYER_ROOTS)
      if(below)
        list(APPEND roots ${below})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES roots)
  set_target_properties(${target} PROPERTIES ZOVED_LAYER_ROOTS "${roots}")
  target_link_libraries(${target} PUBLIC ${arg_LINKS} PRIVATE ${arg_PRIVATE_LINKS})
  zoved_warnings(${target})
endfunction()
