# Run by ctest before it runs anything: lists a gtest executable's cases and writes one ctest
# entry per test suite into SUITES_OUT. A suite's cases share one process, so the executable's
# start, most of it loading its shared libraries, is paid once a suite rather than once a case.
# In: SUITES_EXE, SUITES_DIR (working folder), SUITES_FILTER (gtest filter or empty),
#     SUITES_ENVIRONMENT, SUITES_LABELS, SUITES_TIMEOUT (seconds or empty), SUITES_OUT.

set(args --gtest_list_tests)
if(SUITES_FILTER)
  list(APPEND args "--gtest_filter=${SUITES_FILTER}")
endif()
execute_process(COMMAND "${SUITES_EXE}" ${args}
                WORKING_DIRECTORY "${SUITES_DIR}"
                OUTPUT_VARIABLE listing
                RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  # Keep the failure visible as a test of its own rather than dropping the executable's cases.
  get_filename_component(exe_name "${SUITES_EXE}" NAME)
  file(WRITE "${SUITES_OUT}" "add_test([==[${exe_name}_LISTING_FAILED]==] \"${SUITES_EXE}\" --gtest_list_tests)\n")
  return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite)
foreach(line IN LISTS lines)
  # A parameter's description follows a '#'; the names never hold one.
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ]")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite)
    endif()
  elseif(suite)
    string(STRIP "${line}" case)
    if(NOT case MATCHES "^DISABLED_")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      if(NOT DEFINED cases_${key})
        list(APPEND suites "${suite}")
      endif()
      list(APPEND cases_${key} "${suite}.${case}")
    endif()
  endif()
endforeach()

# Entries are named <executable>/<suite>: two executables may hold suites of one name.
get_filename_component(exe_name "${SUITES_EXE}" NAME)
string(REGEX REPLACE "_tests$" "" exe_name "${exe_name}")
set(out "")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(JOIN cases_${key} ":" filter)
  # ctest reads every executable's listing in one scope: a case list left defined would make the
  # next executable with a suite of this name add its cases here and drop its own entry.
  unset(cases_${key})
  set(entry "${exe_name}/${suite}")
  string(APPEND out "add_test([==[${entry}]==] \"${SUITES_EXE}\" [==[--gtest_filter=${filter}]==])\n")
  string(APPEND out "set_tests_properties([==[${entry}]==] PROPERTIES WORKING_DIRECTORY [==[${SUITES_DIR}]==]"
                    " ENVIRONMENT [==[${SUITES_ENVIRONMENT}]==]")
  if(SUITES_LABELS)
    string(APPEND out " LABELS [==[${SUITES_LABELS}]==]")
  endif()
  if(SUITES_TIMEOUT)
    string(APPEND out " TIMEOUT ${SUITES_TIMEOUT}")
  endif()
  string(APPEND out ")\n")
endforeach()
file(WRITE "${SUITES_OUT}" "${out}")
