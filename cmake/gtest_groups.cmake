# Run by ctest before it runs the tests (a test include file of every GoogleTest program): lists the
# program's cases and registers them in groups, each group one process that runs its cases with a
# filter. Starting a test program costs about half a second of processor time under the sanitizers
# (loading Qt, mapping the checks' memory, the leak check at exit), as much as most cases take
# themselves: one process for each case spent a third of the test run on starts.
#
# A group holds the cases of one suite, in their order, up to a budget of expected seconds (from
# cmake/test_times.txt; a case it does not name counts one second), so that a slow suite still
# spreads over the processors; a case longer than the budget runs alone. ctest starts the groups
# with the largest cost first.
#
# Set by the include file made at configure time:
#   VARKON_GT_EXE      the test program         VARKON_GT_NAME    its target name
#   VARKON_GT_DIR      its working folder       VARKON_GT_OUT     the ctest file written here
#   VARKON_GT_PROPS    properties of every group (labels, environment, serial)
#   VARKON_GT_TIMEOUT  seconds a case may take  VARKON_GT_TIMES   the expected seconds of cases
#   VARKON_GT_CMAKE    cmake, to run the program with the offscreen platform

set(_budget_ms 20000)   # what a group aims at
set(_most 25)           # cases in one group at most

if(NOT EXISTS "${VARKON_GT_EXE}")
  add_test(${VARKON_GT_NAME}_NOT_BUILT ${VARKON_GT_NAME}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${VARKON_GT_OUT}" OR NOT "${VARKON_GT_OUT}" IS_NEWER_THAN "${VARKON_GT_EXE}"
   OR NOT "${VARKON_GT_OUT}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${VARKON_GT_OUT}" IS_NEWER_THAN "${VARKON_GT_TIMES}")
  execute_process(
    COMMAND "${VARKON_GT_CMAKE}" -E env QT_QPA_PLATFORM=offscreen
            "${VARKON_GT_EXE}" --gtest_list_tests --gtest_also_run_disabled_tests
    WORKING_DIRECTORY "${VARKON_GT_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE _listing
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${VARKON_GT_EXE} could not list its tests (${_rc}):\n${_listing}\n${_errors}")
  endif()

  set(_known "")
  if(EXISTS "${VARKON_GT_TIMES}")
    file(STRINGS "${VARKON_GT_TIMES}" _known REGEX "^[^ ]+ [0-9]+$")
  endif()
  foreach(_line IN LISTS _known)
    string(REPLACE " " ";" _pair "${_line}")
    list(GET _pair 0 _case)
    list(GET _pair 1 _ms)
    set("_ms_${_case}" ${_ms})
  endforeach()

  set(_out "")
  set(_suite "")
  set(_cases "")
  # Closes the group in _cases (of suite _suite) and writes its test.
  macro(_varkon_flush_group)
    if(_cases)
      list(LENGTH _cases _n)
      math(EXPR _number "${_number} + 1")
      list(JOIN _cases ":" _filter)
      math(EXPR _timeout "${VARKON_GT_TIMEOUT} * ${_n}")
      math(EXPR _cost "(${_group_ms} + 999) / 1000")
      set(_test "${VARKON_GT_NAME}/${_suite}.${_number}")
      string(APPEND _out
        "add_test([=[${_test}]=] \"${VARKON_GT_EXE}\" [==[--gtest_filter=${_filter}]==] --gtest_also_run_disabled_tests)\n"
        # Skipped only when every case of the group was: a skip beside a failure never hides it.
        "set_tests_properties([=[${_test}]=] PROPERTIES WORKING_DIRECTORY \"${VARKON_GT_DIR}\" "
        "TIMEOUT ${_timeout} COST ${_cost} "
        "SKIP_REGULAR_EXPRESSION \"[[]  PASSED  []] 0 tests[.]\\n[[]  SKIPPED []] [0-9]+ tests?, listed below:\\n([[]  SKIPPED []] [^\\n]*\\n)*$\" "
        "${VARKON_GT_PROPS})\n")
      set(_cases "")
      set(_group_ms 0)
    endif()
  endmacro()

  string(REPLACE ";" "\\;" _listing "${_listing}")
  string(REPLACE "\n" ";" _lines "${_listing}")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      _varkon_flush_group()
      set(_suite "${CMAKE_MATCH_1}")
      set(_number 0)
      set(_group_ms 0)
    elseif(_suite AND _line MATCHES "^  ([^ #]+)")
      set(_case "${_suite}.${CMAKE_MATCH_1}")
      set(_ms 1000)
      if(DEFINED "_ms_${_case}")
        set(_ms "${_ms_${_case}}")
      endif()
      list(LENGTH _cases _n)
      math(EXPR _would "${_group_ms} + ${_ms}")
      if(_n GREATER_EQUAL _most OR (_n GREATER 0 AND _would GREATER _budget_ms))
        _varkon_flush_group()
      endif()
      list(APPEND _cases "${_case}")
      math(EXPR _group_ms "${_group_ms} + ${_ms}")
    endif()
  endforeach()
  _varkon_flush_group()
  file(WRITE "${VARKON_GT_OUT}" "${_out}")
endif()
include("${VARKON_GT_OUT}")
