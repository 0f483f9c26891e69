# Registers the tests of a GoogleTest program with CTest in batches, and
# gives each test the resource locks of the source file it is written in
# (GoogleTest lists each test's file).
#
#   zoved_discover_tests(<target> LOCK_RULES <rule>... DEFAULT_LOCKS <lock>...
#                        [PLATFORM_RULES <rule>...] [ENVIRONMENT_RULES <rule>...]
#                        [TIMEOUT <seconds>] [TIMEOUT_RULES <regex>=<seconds>...]
#                        [ALONE_RULES <regex>...] [BATCH_SIZE <n>]
#                        [PROPERTIES <name> <value>...])
#
# A rule is "<folder>/<file>=<lock>,<lock>" for one file or "<folder>/=<locks>"
# for the folder's files without a rule of their own, paths relative to the
# calling directory; a test whose file and folder have no rule holds
# DEFAULT_LOCKS. PLATFORM_RULES match the same way and name the Qt platform
# a test runs on ("<folder>/<file>=xcb": the test display); others render
# offscreen. ENVIRONMENT_RULES give a file's or folder's tests environment
# changes of their own, each rule one ENVIRONMENT_MODIFICATION entry
# ("<folder>/<file>=ASAN_OPTIONS=string_append::x=0"); every matching rule
# applies. Batches without the keyring lock get ZOVED_TEST_SHARES_KEYRING=1.
# TIMEOUT is each test's time-out (the batch runner enforces it, test by
# test); TIMEOUT_RULES give the tests whose names match a time-out of their
# own. ALONE_RULES name the tests that need a process of their own. Both
# kinds run as batches of one, under the test's own name; the others share
# batches of at most BATCH_SIZE tests, named
# "<program>.<number>.<first test's file>". PROPERTIES go to every batch of
# the program (not RESOURCE_LOCK, ENVIRONMENT or TIMEOUT, which are set here).
# Where scripts/test starts several lanes (ZOVED_TEST_LANES), each batch is
# given one (ZOVED_TEST_LANE, by a hash of its name), and its locks on the
# servers every lane has of its own (keyring, sound, display, portal,
# notifications) become that lane's ("sound@1").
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

# CTest: registers the listed tests in batches (variables set by the include
# file below). Tests of one program that hold the same locks, platform and
# environment share a batch of at most zoved_batch_size tests, run by
# tests/support/run_batch.py in one process; a test of the alone rules, or
# with a time-out of its own, is a batch by itself. ZOVED_TEST_INCLUDE and
# ZOVED_TEST_EXCLUDE (regular expressions on "<suite>.<test>", set by
# scripts/test from -R and -E) leave the other tests out.
if(DEFINED zoved_listed_tests)
  set(batch_keys "")
  set(batch_number 0)
  # Lanes of the test session (scripts/test), and the locks on servers that
  # each lane has of its own.
  set(zoved_lanes 1)
  if("$ENV{ZOVED_TEST_LANES}" MATCHES "^[1-9][0-9]*$")
    set(zoved_lanes "$ENV{ZOVED_TEST_LANES}")
  endif()
  set(zoved_lane_locks keyring sound display portal notifications)
  # Once for all programs: the lanes' loads so far, and the last run's time
  # of each batch (whole seconds) to spread the locked batches by.
  if(NOT DEFINED zoved_lane_load_0)
    foreach(candidate RANGE 0 63)
      set(zoved_lane_load_${candidate} 0)
    endforeach()
    if(EXISTS "${zoved_batch_log_dir}/../Temporary/CTestCostData.txt")
      file(STRINGS "${zoved_batch_log_dir}/../Temporary/CTestCostData.txt" cost_lines)
      foreach(line IN LISTS cost_lines)
        if(line MATCHES "^([^ ]+) [0-9]+ ([0-9]+)")
          math(EXPR seconds "${CMAKE_MATCH_2} + 1")
          set(zoved_cost_${CMAKE_MATCH_1} ${seconds})
        endif()
      endforeach()
    endif()
  endif()

  # Registers one batch: `key`'s tests so far, or a lone test.
  macro(zoved_flush_batch key lone_name)
    set(tests "${batch_${key}_tests}")
    list(LENGTH tests count)
    if(count GREATER 0)
      math(EXPR batch_number "${batch_number} + 1")
      if(NOT "${lone_name}" STREQUAL "")
        set(batch "${lone_name}")
      else()
        list(GET batch_${key}_files 0 first_file)
        get_filename_component(stem "${first_file}" NAME_WE)
        string(LENGTH "00${batch_number}" digits)
        math(EXPR from "${digits} - 3")
        string(SUBSTRING "00${batch_number}" ${from} 3 padded)
        set(batch "${zoved_test_target}.${padded}.${stem}")
      endif()
      set(command "${zoved_python}" "${zoved_batch_runner}" --program "${zoved_test_program}" --name "${batch}"
        --log-dir "${zoved_batch_log_dir}" --timeout "${zoved_test_timeout}")
      set(total_timeout 30)
      foreach(seconds IN LISTS batch_${key}_timeouts)
        math(EXPR total_timeout "${total_timeout} + ${seconds}")
      endforeach()
      foreach(rule IN LISTS zoved_timeout_rules)
        list(APPEND command --timeout-rule "${rule}")
      endforeach()
      add_test("${batch}" ${command} ${tests})
      set_tests_properties("${batch}" PROPERTIES ${zoved_test_properties} TIMEOUT ${total_timeout}
        LABELS gtest)
      # The lane of the test session the batch runs in (scripts/test): the
      # locks on a lane's own servers are that lane's.
      set(lane 0)
      set(locks "")
      set(batch_environment "")
      if(zoved_lanes GREATER 1)
        # The lane whose locked batches so far take the least time, by the
        # last run's times (CTest's cost data), else a second a test.
        set(cost "${zoved_cost_${batch}}")
        if(cost STREQUAL "")
          set(cost ${count})
        endif()
        set(least "")
        foreach(candidate RANGE 1 ${zoved_lanes})
          math(EXPR candidate "${candidate} - 1")
          if(least STREQUAL "" OR zoved_lane_load_${candidate} LESS least)
            set(least "${zoved_lane_load_${candidate}}")
            set(lane ${candidate})
          endif()
        endforeach()
        list(LENGTH batch_${key}_locks held)
        if(held GREATER 0)
          math(EXPR zoved_lane_load_${lane} "${zoved_lane_load_${lane}} + ${cost}")
        endif()
        list(APPEND batch_environment "ZOVED_TEST_LANE=${lane}")
      endif()
      foreach(lock IN LISTS batch_${key}_locks)
        list(FIND zoved_lane_locks "${lock}" per_lane)  # CTest sets no policies: no IN_LIST
        if(per_lane GREATER -1 AND zoved_lanes GREATER 1)
          list(APPEND locks "${lock}@${lane}")
        else()
          list(APPEND locks "${lock}")
        endif()
      endforeach()
      if(locks)
        set_tests_properties("${batch}" PROPERTIES RESOURCE_LOCK "${locks}")
      endif()
      # Without the lock another batch may be using the keyring meanwhile.
      list(FIND batch_${key}_locks keyring keyring_index)
      if(keyring_index EQUAL -1)
        list(APPEND batch_environment ZOVED_TEST_SHARES_KEYRING=1)
      endif()
      if(batch_environment)
        set_tests_properties("${batch}" PROPERTIES ENVIRONMENT "${batch_environment}")
      endif()
      if(batch_${key}_environment)
        set_tests_properties("${batch}" PROPERTIES ENVIRONMENT_MODIFICATION "${batch_${key}_environment}")
      endif()
    endif()
    set(batch_${key}_tests "")
    set(batch_${key}_files "")
    set(batch_${key}_timeouts "")
  endmacro()

  foreach(entry IN LISTS zoved_listed_tests)
    string(REGEX MATCH "^([^=]*)=(.*)$" matched "${entry}")
    set(name "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
    if(name MATCHES "(^|[./])DISABLED_")
      continue()
    endif()
    if(NOT "$ENV{ZOVED_TEST_INCLUDE}" STREQUAL "" AND NOT name MATCHES "$ENV{ZOVED_TEST_INCLUDE}")
      continue()
    endif()
    if(NOT "$ENV{ZOVED_TEST_EXCLUDE}" STREQUAL "" AND name MATCHES "$ENV{ZOVED_TEST_EXCLUDE}")
      continue()
    endif()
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
    set(timeout "${zoved_test_timeout}")
    set(own_timeout FALSE)
    foreach(rule IN LISTS zoved_timeout_rules)
      string(REGEX MATCH "^(.*)=([0-9]+)$" matched "${rule}")
      set(pattern "${CMAKE_MATCH_1}")
      set(seconds "${CMAKE_MATCH_2}")
      if(matched AND name MATCHES "${pattern}")
        set(timeout "${seconds}")
        set(own_timeout TRUE)
        break()
      endif()
    endforeach()
    set(alone FALSE)
    foreach(pattern IN LISTS zoved_alone_rules)
      if(name MATCHES "${pattern}")
        set(alone TRUE)
        break()
      endif()
    endforeach()

    if(alone OR own_timeout)
      set(key lone)
    else()
      string(MD5 key "${locks}|${environment}")
    endif()
    list(APPEND batch_${key}_tests "${name}")
    list(APPEND batch_${key}_files "${file}")
    list(APPEND batch_${key}_timeouts "${timeout}")
    set(batch_${key}_locks "${locks}")
    set(batch_${key}_environment "${environment}")
    if(key STREQUAL "lone")
      zoved_flush_batch(lone "${name}")
    else()
      list(FIND batch_keys "${key}" known)
      if(known EQUAL -1)
        list(APPEND batch_keys "${key}")
      endif()
      list(LENGTH batch_${key}_tests count)
      if(count GREATER_EQUAL zoved_batch_size)
        zoved_flush_batch(${key} "")
      endif()
    endif()
  endforeach()
  foreach(key IN LISTS batch_keys)
    zoved_flush_batch(${key} "")
  endforeach()
  unset(zoved_listed_tests)
  return()
endif()

# The system's Python, which the test session's logind mock runs on too.
find_program(ZOVED_PYTHON NAMES python3 HINTS /usr/bin REQUIRED)
set(ZOVED_BATCH_RUNNER ${CMAKE_CURRENT_LIST_DIR}/../tests/support/run_batch.py)

function(zoved_discover_tests target)
  cmake_parse_arguments(arg "" "TIMEOUT;BATCH_SIZE"
    "LOCK_RULES;DEFAULT_LOCKS;PLATFORM_RULES;ENVIRONMENT_RULES;TIMEOUT_RULES;ALONE_RULES;PROPERTIES" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  if(NOT arg_BATCH_SIZE)
    set(arg_BATCH_SIZE 20)
  endif()
  get_filename_component(runner ${ZOVED_BATCH_RUNNER} ABSOLUTE)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D ZOVED_TEST_PROGRAM=$<TARGET_FILE:${target}> -D ZOVED_TEST_LIST=${base}_list.cmake
      -D ZOVED_TEST_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -D ZOVED_TEST_BUILD_DIR=${CMAKE_BINARY_DIR}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    VERBATIM)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"if(EXISTS [==[${base}_list.cmake]==])
  include([==[${base}_list.cmake]==])
  set(zoved_test_target [==[${target}]==])
  set(zoved_test_program [==[$<TARGET_FILE:${target}>]==])
  set(zoved_python [==[${ZOVED_PYTHON}]==])
  set(zoved_batch_runner [==[${runner}]==])
  set(zoved_batch_log_dir [==[${CMAKE_BINARY_DIR}/Testing/batches]==])
  set(zoved_batch_size [==[${arg_BATCH_SIZE}]==])
  set(zoved_test_timeout [==[${arg_TIMEOUT}]==])
  set(zoved_lock_rules [==[${arg_LOCK_RULES}]==])
  set(zoved_default_locks [==[${arg_DEFAULT_LOCKS}]==])
  set(zoved_platform_rules [==[${arg_PLATFORM_RULES}]==])
  set(zoved_environment_rules [==[${arg_ENVIRONMENT_RULES}]==])
  set(zoved_test_properties [==[${arg_PROPERTIES}]==])
  set(zoved_timeout_rules [==[${arg_TIMEOUT_RULES}]==])
  set(zoved_alone_rules [==[${arg_ALONE_RULES}]==])
  include([==[${CMAKE_CURRENT_FUNCTION_LIST_FILE}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
