# Registers each test of a GoogleTest program as a CTest test, as
# gtest_discover_tests does, and gives it the resource locks of the source
# file it is written in (GoogleTest lists each test's file).
#
#   zoved_discover_tests(<target> LOCK_RULES <rule>... DEFAULT_LOCKS <lock>...
#                        [PLATFORM_RULES <rule>...] [ENVIRONMENT_RULES <rule>...]
#                        [TIMEOUT_RULES <regex>=<seconds>...] [PROPERTIES <name> <value>...])
#
# A rule is "<folder>/<file>=<lock>,<lock>" for one file or "<folder>/=<locks>"
# for the folder's files without a rule of their own, paths relative to the
# calling directory; a test whose file and folder have no rule holds
# DEFAULT_LOCKS. PLATFORM_RULES match the same way and name the Qt platform
# a test runs on ("<folder>/<file>=xcb": the test display); others render
# offscreen. ENVIRONMENT_RULES give a file's or folder's tests environment
# changes of their own, each rule one ENVIRONMENT_MODIFICATION entry
# ("<folder>/<file>=ASAN_OPTIONS=string_append::x=0"); every matching rule
# applies. Keyring lock holders get ZOVED_TEST_HOLDS_KEYRING_LOCK=1.
# TIMEOUT_RULES give the tests whose names match a time-out of their own.
# PROPERTIES go to every test of the program (not RESOURCE_LOCK or
# ENVIRONMENT, which are set here).
#
# After each link the program lists its tests and their files (this file as a
# script); CTest applies the rules when it reads the tests, so a changed rule
# needs no relink.

# Post-build: lists the program's tests as "<suite>.<test>=<file>" entries.
if(CMAKE_SCRIPT_MODE_FILE AND ZOVED_TEST_LIST)
  # Listing starts the program: no display, and leaks at exit are no finding.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
      "${ZOVED_TEST_PROGRAM}" --gtest_list_tests "--gtest_output=json:${ZOVED_TEST_LIST}.json"
    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE listing TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${ZOVED_TEST_PROGRAM} failed (${result}):\n${listing}")
  endif()
  file(READ "${ZOVED_TEST_LIST}.json" json)
  set(entries "")
  string(JSON suite_count LENGTH "${json}" testsuites)
  set(s 0)
  while(s LESS suite_count)
    string(JSON suite GET "${json}" testsuites ${s})
    string(JSON suite_name GET "${suite}" name)
    string(JSON test_count LENGTH "${suite}" testsuite)
    set(t 0)
    while(t LESS test_count)
      string(JSON test_name GET "${suite}" testsuite ${t} name)
      string(JSON file GET "${suite}" testsuite ${t} file)
      # Relative paths are the compiler's, whose working folder is the build's.
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${ZOVED_TEST_BUILD_DIR}")
      file(RELATIVE_PATH file "${ZOVED_TEST_SOURCE_DIR}" "${file}")
      list(APPEND entries "${suite_name}.${test_name}=${file}")
      math(EXPR t "${t} + 1")
    endwhile()
    math(EXPR s "${s} + 1")
  endwhile()
  file(WRITE "${ZOVED_TEST_LIST}" "set(zoved_listed_tests [==[${entries}]==])\n")
  return()
endif()

# CTest: registers the listed tests (variables set by the include file below).
if(DEFINED zoved_listed_tests)
  foreach(entry IN LISTS zoved_listed_tests)
    string(REGEX MATCH "^([^=]*)=(.*)$" matched "${entry}")
    set(name "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
    # The folder of the test program: the first one, or two under meetings/.
    string(REGEX REPLACE "^(meetings/[^/]*/|[^/]*/).*" "\\1" folder "${file}")
    set(locks "${zoved_default_locks}")
    set(folder_rule FALSE)
    foreach(rule IN LISTS zoved_lock_rules)
      string(REGEX MATCH "^([^=]*)=(.*)$" matched "${rule}")
      if(CMAKE_MATCH_1 STREQUAL file)
        set(locks "${CMAKE_MATCH_2}")
        break()
      elseif(CMAKE_MATCH_1 STREQUAL folder AND NOT folder_rule)
        set(locks "${CMAKE_MATCH_2}")
        set(folder_rule TRUE)
      endif()
    endforeach()
    string(REPLACE "," ";" locks "${locks}")
    set(platform "")
    set(folder_platform "")
    foreach(rule IN LISTS zoved_platform_rules)
      string(REGEX MATCH "^([^=]*)=(.*)$" matched "${rule}")
      if(CMAKE_MATCH_1 STREQUAL file)
        set(platform "${CMAKE_MATCH_2}")
      elseif(CMAKE_MATCH_1 STREQUAL folder)
        set(folder_platform "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    if(NOT platform)
      set(platform "${folder_platform}")
    endif()
    set(environment "")
    if(platform)
      list(APPEND environment "ZOVED_TEST_QPA_PLATFORM=set:${platform}")
    endif()
    foreach(rule IN LISTS zoved_environment_rules)
      string(REGEX MATCH "^([^=]*)=(.*)$" matched "${rule}")
      if(CMAKE_MATCH_1 STREQUAL file OR CMAKE_MATCH_1 STREQUAL folder)
        list(APPEND environment "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    add_test("${name}" "${zoved_test_program}" "--gtest_filter=${name}")
    set_tests_properties("${name}" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" ${zoved_test_properties})
    if(locks)
      set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
    list(FIND locks keyring keyring_index)  # CTest sets no policies: no IN_LIST
    if(keyring_index GREATER -1)
      set_tests_properties("${name}" PROPERTIES ENVIRONMENT ZOVED_TEST_HOLDS_KEYRING_LOCK=1)
    endif()
    if(environment)
      set_tests_properties("${name}" PROPERTIES ENVIRONMENT_MODIFICATION "${environment}")
    endif()
    foreach(rule IN LISTS zoved_timeout_rules)
      string(REGEX MATCH "^(.*)=([0-9]+)$" matched "${rule}")
      set(pattern "${CMAKE_MATCH_1}")
      set(seconds "${CMAKE_MATCH_2}")
      if(matched AND name MATCHES "${pattern}")
        set_tests_properties("${name}" PROPERTIES TIMEOUT "${seconds}")
        break()
      endif()
    endforeach()
    if(name MATCHES "(^|[./])DISABLED_")
      set_tests_properties("${name}" PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  unset(zoved_listed_tests)
  return()
endif()

function(zoved_discover_tests target)
  cmake_parse_arguments(arg "" "" "LOCK_RULES;DEFAULT_LOCKS;PLATFORM_RULES;ENVIRONMENT_RULES;TIMEOUT_RULES;PROPERTIES" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D ZOVED_TEST_PROGRAM=$<TARGET_FILE:${target}> -D ZOVED_TEST_LIST=${base}_list.cmake
      -D ZOVED_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -D ZOVED_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    VERBATIM)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"if(EXISTS [==[${base}_list.cmake]==])
  include([==[${base}_list.cmake]==])
  set(zoved_test_program [==[$<TARGET_FILE:${target}>]==])
  set(zoved_lock_rules [==[${arg_LOCK_RULES}]==])
  set(zoved_default_locks [==[${arg_DEFAULT_LOCKS}]==])
  set(zoved_platform_rules [==[${arg_PLATFORM_RULES}]==])
  set(zoved_environment_rules [==[${arg_ENVIRONMENT_RULES}]==])
  set(zoved_test_properties [==[${arg_PROPERTIES}]==])
  set(zoved_timeout_rules [==[${arg_TIMEOUT_RULES}]==])
  include([==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
