# Runs in script mode (cmake -P) right after a test program whose cases must not all share
# a process links (CASES_PER_PROCESS above 0). It lists the program's enabled cases and
# writes CTest entries that run them in processes of at most that many cases each, chosen
# through GoogleTest's sharding variables. Every other program is one entry, added when the
# build is configured; listing its cases would cost a sanitized start of each program in
# every build.
#
# Variables: NAME, PROGRAM, LAUNCHER (may be empty), WORKING_DIR, LABEL, TIMEOUT (seconds
# for one case), CASES_PER_PROCESS, COST (seconds the whole program takes, 0 if unknown),
# OUT (the CTest file to write). SCRIPT_HASH is unused here: it makes the build run this
# again when the script changes.

set(command "${PROGRAM}")
if(LAUNCHER)
    set(command "${LAUNCHER}" "${PROGRAM}")
endif()

# GoogleTest leaves out a case whose suite or own name starts with DISABLED_.
execute_process(
    COMMAND ${command} --gtest_list_tests "--gtest_filter=-DISABLED_*:*/DISABLED_*:*.DISABLED_*"
    WORKING_DIRECTORY "${WORKING_DIR}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT 60)
if(NOT status EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "Listing the cases of ${PROGRAM} failed (${status}):\n${errors}")
endif()

# A case is a line indented by two spaces; suites start at the margin. Counted by newlines,
# since a case's parameter may print characters CMake's lists split on.
string(STRIP "${listing}" listing)
string(REGEX REPLACE "\n[^ \n][^\n]*" "" cases "\n${listing}")
string(REGEX REPLACE "[^\n]" "" cases "${cases}")
string(LENGTH "${cases}" count)

if(count EQUAL 0)
    set(processes 1)
else()
    math(EXPR processes "(${count} + ${CASES_PER_PROCESS} - 1) / ${CASES_PER_PROCESS}")
endif()
math(EXPR per_process "(${count} + ${processes} - 1) / ${processes}")
if(per_process LESS 1)
    set(per_process 1)
endif()
# A hung case ends its process after TIMEOUT per case it shares the process with, at most
# 15 minutes unless one case alone may take longer.
math(EXPR timeout "${TIMEOUT} * ${per_process}")
if(timeout GREATER 900)
    set(timeout 900)
    if(TIMEOUT GREATER 900)
        set(timeout ${TIMEOUT})
    endif()
endif()

set(arguments "")
foreach(part ${command})
    string(APPEND arguments " [==[${part}]==]")
endforeach()

set(content "# ${NAME}: ${count} cases, ${processes} process(es). Written after the program links.\n")
math(EXPR last "${processes} - 1")
foreach(index RANGE ${last})
    if(processes EQUAL 1)
        set(test_name "${NAME}")
        set(environment "")
    else()
        math(EXPR number "${index} + 1")
        set(test_name "${NAME}/${number}")
        set(environment " ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${processes};GTEST_SHARD_INDEX=${index}]==]")
    endif()
    string(APPEND content
        "add_test([==[${test_name}]==]${arguments})\n"
        "set_tests_properties([==[${test_name}]==] PROPERTIES LABELS ${LABEL} TIMEOUT ${timeout}"
        " COST ${COST} WORKING_DIRECTORY [==[${WORKING_DIR}]==]${environment})\n")
endforeach()
file(WRITE "${OUT}" "${content}")
