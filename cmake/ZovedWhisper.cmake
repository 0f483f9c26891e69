# whisper.cpp, the on-device speech engine: static libraries that
# scripts/whisper builds once per machine into a cache outside the clone.
# scripts/build passes WHISPER_ROOT; a build configured by hand finds the
# same cache, and builds it first when it is missing.
set(ZOVED_WHISPER_VERSION 1.9.1)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_zoved_cache_home "$ENV{XDG_CACHE_HOME}")
else()
  set(_zoved_cache_home "$ENV{HOME}/.cache")
endif()
set(WHISPER_ROOT "${_zoved_cache_home}/zoved/whisper.cpp-${ZOVED_WHISPER_VERSION}" CACHE PATH
  "Install prefix of the whisper.cpp build (scripts/whisper)")
if(NOT EXISTS "${WHISPER_ROOT}/.zoved-complete")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/whisper"
    OUTPUT_VARIABLE _zoved_whisper_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _zoved_whisper_result)
  if(NOT _zoved_whisper_result EQUAL 0)
    message(FATAL_ERROR "scripts/whisper failed; whisper.cpp is required")
  endif()
  set(WHISPER_ROOT "${_zoved_whisper_prefix}" CACHE PATH "" FORCE)
endif()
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
