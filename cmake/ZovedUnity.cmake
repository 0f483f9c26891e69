# Unity builds: each target's sources compiled in batches, one translation
# unit per batch, which compiles the suite in well under half the processor
# time (the headers of Qt, GoogleTest and our own layers are parsed once a
# batch instead of once a file). On by default in the sanitizer build, which
# is the one CI compiles from a cold cache; the everyday build keeps one
# object per file so that an edit recompiles only its own file.
#
# A batch is one translation unit: a file-local name (anonymous namespace,
# static) may appear in only one file of a target. X11's headers define
# macros (None, Bool, Status, KeyPress...) that break the Qt headers of the
# next file, so sources that include them compile alone.
option(ZOVED_UNITY_BUILD "Compile each target's sources in batches" ${ZOVED_SANITIZE})
if(ZOVED_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  # Sixteen files a batch: a batch parses the headers and instantiates the
  # templates its files share once, and two batches of eight took a fifth
  # longer than one of sixteen; the largest target still has several
  # batches to spread over the cores.
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  # A test fixture in an anonymous namespace is fine in its own file; in a
  # batch its file is an included one, which GCC would warn about.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()

# Marks the sources of every target under `dir` that include X11 or XCB
# headers as compiled on their own.
function(zoved_unity_exclusions dir)
  if(NOT ZOVED_UNITY_BUILD)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
      if(NOT EXISTS ${path})
        continue()
      endif()
      file(STRINGS ${path} x11 REGEX "^#include <(X11|xcb|xkbcommon)/")
      if(x11)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zoved_unity_exclusions(${subdir})
  endforeach()
endfunction()
