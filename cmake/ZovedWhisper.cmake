# whisper.cpp, the on-device speech engine: static libraries that
# scripts/whisper builds once per machine into a cache outside the clone,
# in a folder keyed by the version and the build options. The script alone
# knows that key, so every configure asks it for the prefix (a moment when
# the build exists; the first time it builds it). A WHISPER_ROOT passed in
# (scripts/build does) is replaced by the script's answer, so a build tree
# never keeps a folder made with other options.
execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/whisper"
  OUTPUT_VARIABLE _zoved_whisper_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _zoved_whisper_result)
if(NOT _zoved_whisper_result EQUAL 0 OR NOT EXISTS "${_zoved_whisper_prefix}/.zoved-complete")
  message(FATAL_ERROR "scripts/whisper failed; whisper.cpp is required")
endif()
set(WHISPER_ROOT "${_zoved_whisper_prefix}" CACHE PATH
  "Install prefix of the whisper.cpp build (scripts/whisper)" FORCE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/scripts/whisper")
# The package lookups below cache their paths (whisper_DIR, GGML_LIBRARY,
# ...): forget those that point into another build of the cache.
get_filename_component(_zoved_whisper_cache "${WHISPER_ROOT}" DIRECTORY)
get_cmake_property(_zoved_cache_vars CACHE_VARIABLES)
foreach(_zoved_var IN LISTS _zoved_cache_vars)
  get_property(_zoved_value CACHE "${_zoved_var}" PROPERTY VALUE)
  string(FIND "${_zoved_value}" "${_zoved_whisper_cache}/whisper.cpp-" _zoved_in_cache)
  string(FIND "${_zoved_value}" "${WHISPER_ROOT}/" _zoved_in_root)
  if(NOT _zoved_var STREQUAL "WHISPER_ROOT" AND _zoved_in_cache EQUAL 0 AND NOT _zoved_in_root EQUAL 0)
    unset(${_zoved_var} CACHE)
  endif()
endforeach()
list(APPEND CMAKE_PREFIX_PATH "${WHISPER_ROOT}")
find_package(whisper REQUIRED CONFIG
  PATHS "${WHISPER_ROOT}" NO_DEFAULT_PATH)

# The voice-activity model the bridge looks up among the resources. Until
# the shipped model is supplied, the test model of the same architecture
# stands in for it.
set(ZOVED_VAD_MODEL_SOURCE "${CMAKE_SOURCE_DIR}/../shared/models/for-tests-silero-v6.2.0-ggml.bin")
if(EXISTS "${ZOVED_VAD_MODEL_SOURCE}")
  configure_file("${ZOVED_VAD_MODEL_SOURCE}" "${ZOVED_BUILD_RESOURCES_DIR}/ggml-silero-v5.1.2.bin" COPYONLY)
endif()
