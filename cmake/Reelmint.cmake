# Shared build settings and helpers for Reelmint's libraries, tests and benchmarks.

add_library(reelmint_options INTERFACE)
target_compile_options(reelmint_options INTERFACE -Wall -Wextra -Wpedantic)
# g++ 12 reports false -Wrestrict overlaps inside std::string concatenation at -O2
# (fixed in g++ 13); the warning finds nothing real in code that uses std::string.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(reelmint_options INTERFACE -Wno-restrict)
endif()
# Qt's lower-case keywords (emit, signals, slots) clash with names of our own.
target_compile_definitions(reelmint_options INTERFACE QT_NO_KEYWORDS)
# lld links the large sanitizer test programs in about a third of the time ld.bfd takes.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld REELMINT_HAVE_LLD)
if(REELMINT_HAVE_LLD)
    target_link_options(reelmint_options INTERFACE -fuse-ld=lld)
endif()
# A program loads only the shared libraries it uses. The tests start many processes (their
# programs and the helpers those run), and each library more costs start-up time (loading,
# relocation, the leak scan).
target_link_options(reelmint_options INTERFACE -Wl,--as-needed)
if(REELMINT_SANITIZE)
    # -O0 with line tables only (-g1): sanitizer reports keep file and line, and the build
    # takes half the time that -O1 with full debug information takes.
    target_compile_options(reelmint_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
        -O0 -g1)
    target_link_options(reelmint_options INTERFACE -fsanitize=address,undefined)
    # Sanitized programs are not position-independent executables: the sanitizers' data
    # gives a test program millions of relative relocations, which a PIE applies at every
    # start, copying about a hundred megabytes of pages. Without PIE a process starts in half
    # the time, and the tests start well over a thousand of them.
    target_link_options(reelmint_options INTERFACE
        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# Precompiled headers: JSON (and GoogleTest in tests), which nearly every file includes, is
# parsed once per build instead of once per file. Libraries reuse reelmint_pch, test programs
# reelmint_test_pch. Only headers nearly every file includes belong here: g++ instantiates
# and compiles the templates of a precompiled header in every file that uses it, so a header
# most files do not include (Qt, QCoro) costs them more than the parsing it saves. Files still
# include what they use and compile alone: REELMINT_PCH=OFF builds without.
option(REELMINT_PCH "Precompile the headers most files include" ON)
set(REELMINT_PCH_HEADERS
    <algorithm> <functional> <memory> <optional> <string> <string_view> <vector>
    <nlohmann/json.hpp>)

# reelmint_precompiled(<target> HEADERS ... DEPS ...)
# A target that only builds a precompiled header from HEADERS, which DEPS provide.
function(reelmint_precompiled target)
    cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
    if(NOT REELMINT_PCH)
        return()
    endif()
    # The header is built as part of a target with one (empty) file of its own.
    set(anchor "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
    file(CONFIGURE OUTPUT "${anchor}" CONTENT "// Holds the precompiled header's target.\n")
    add_library(${target} OBJECT "${anchor}")
    target_link_libraries(${target} PRIVATE reelmint_options ${ARG_DEPS})
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
    # Qt makes every target that uses it position-independent; flags must match the users'.
    set_target_properties(${target} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
    # Objects using the header hit the compiler cache in every clone, even after a build
    # folder rebuilt its header in place (see cmake/pch_checksum).
    if(CMAKE_CXX_COMPILER_LAUNCHER)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
            "${CMAKE_SOURCE_DIR}/cmake/pch_checksum;${CMAKE_SOURCE_DIR};${CMAKE_CXX_COMPILER_LAUNCHER};--")
    endif()
endfunction()

# reelmint_use_precompiled(<target> <precompiled target>)
function(reelmint_use_precompiled target from)
    if(NOT REELMINT_PCH)
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${from})
    # The moc file of a target without Qt objects is empty; the header would only cost it.
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

reelmint_precompiled(reelmint_pch HEADERS ${REELMINT_PCH_HEADERS}
    DEPS nlohmann_json::nlohmann_json)

# reelmint_automoc(<target> <files>...)
# Runs moc for <target> only when one of its files declares a Qt meta-object. Each automatic
# moc step costs a build folder a scan and an object, and most libraries and nearly every
# test program have nothing for moc.
function(reelmint_automoc target)
    foreach(file ${ARGN})
        get_filename_component(file "${file}" ABSOLUTE)
        file(STRINGS "${file}" declared REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
        if(declared)
            return()
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# reelmint_string_literal(<out> <text>): <text> as a C++ string literal, for generated sources.
function(reelmint_string_literal out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The test build links the libraries as shared ones (scripts/test): each library is linked
# once instead of into each of a hundred test programs, which takes a sanitized build folder
# from 11 GB to 4 GB and the link steps from most of a warm build to a fraction. The app
# itself is built from static libraries, one program with nothing to find at start.
option(REELMINT_SHARED_LIBS "Build the libraries as shared libraries (for the test build)" OFF)
if(REELMINT_SHARED_LIBS)
    set(REELMINT_LIBRARY_TYPE SHARED)
else()
    set(REELMINT_LIBRARY_TYPE STATIC)
endif()

# reelmint_library(<name> [DEPS ...])
# Builds src/<folder> as the library reelmint_<name> (static unless REELMINT_SHARED_LIBS)
# from every .cpp in the folder except main.cpp. Headers are included as "<folder>/<file>.h"
# relative to src/.
function(reelmint_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    reelmint_unity_source(reelmint_${name} units ${REELMINT_UNITY_BATCH} ${sources})
    add_library(reelmint_${name} ${REELMINT_LIBRARY_TYPE} ${units} ${headers})
    reelmint_unity_warnings(reelmint_${name})
    # Nothing is exported by macro; without the define a shared library's objects are the
    # static one's, and both builds share the compiler cache.
    set_target_properties(reelmint_${name} PROPERTIES DEFINE_SYMBOL "")
    reelmint_automoc(reelmint_${name} ${sources} ${headers})
    target_include_directories(reelmint_${name} PUBLIC
        "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}")
    target_link_libraries(reelmint_${name} PUBLIC reelmint_options ${ARG_DEPS})
    # A library without dependencies sees neither Qt nor JSON; the shared header is not for it.
    if(ARG_DEPS)
        reelmint_use_precompiled(reelmint_${name} reelmint_pch)
    endif()
    set_property(GLOBAL APPEND PROPERTY REELMINT_LIBRARIES reelmint_${name})
endfunction()

# The .cpp files of a test program compile as one file, and those of a library in units of
# a few files. They share JSON, Qt, QCoro and (in tests) GoogleTest, whose templates g++
# would otherwise instantiate and compile once per file: as one unit, a test program or a
# library's batch builds in a fraction of the time. A library's units stay small so that an
# edit recompiles only a few files. Names in anonymous namespaces must therefore differ
# between the files of one library or program (a clash does not compile). OFF builds each
# file alone, which also shows a file whose own includes are incomplete.
option(REELMINT_UNITY "Compile the files of each test program as one, a library's in a few units" ON)
set(REELMINT_UNITY_BATCH 8 CACHE STRING "Most .cpp files of a library in one unit")

# A type with internal linkage in a member of another file's type is what g++'s subobject
# warning is for, in headers included by several files; a .cpp included once is not one.
function(reelmint_unity_warnings target)
    if(REELMINT_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# reelmint_unity_source(<target> <out> <batch> <sources>...)
# Sets <out> to the sources to build <target> from: with REELMINT_UNITY, the headers and
# generated files each including up to <batch> of the .cpp files (0: all of them), in even
# shares; the .cpp files stay listed, not compiled. A generated file names its .cpp files
# relative to the checkout, so it is the same in every clone and its object comes from the
# compiler cache.
function(reelmint_unity_source target out batch)
    set(sources ${ARGN})
    set(cpp_files ${sources})
    list(FILTER cpp_files INCLUDE REGEX "\\.cpp$")
    list(LENGTH cpp_files count)
    if(NOT REELMINT_UNITY OR count LESS 2)
        set(${out} ${sources} PARENT_SCOPE)
        return()
    endif()
    if(batch LESS 1 OR batch GREATER count)
        set(batch ${count})
    endif()
    math(EXPR units "(${count} + ${batch} - 1) / ${batch}")
    math(EXPR per_unit "(${count} + ${units} - 1) / ${units}")
    set(unity_files "")
    set(index 0)
    foreach(cpp ${cpp_files})
        math(EXPR unit "${index} / ${per_unit}")
        if(NOT DEFINED content_${unit})
            set(content_${unit} "// Files of ${target} compiled as one (REELMINT_UNITY).\n")
        endif()
        get_filename_component(cpp "${cpp}" ABSOLUTE)
        file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${cpp}")
        string(APPEND content_${unit} "#include \"${relative}\"\n")
        set_source_files_properties("${cpp}" PROPERTIES HEADER_FILE_ONLY ON)
        math(EXPR index "${index} + 1")
    endforeach()
    math(EXPR last "${units} - 1")
    foreach(unit RANGE ${last})
        if(units EQUAL 1)
            set(unity "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity.cpp")
        else()
            set(unity "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity_${unit}.cpp")
        endif()
        file(CONFIGURE OUTPUT "${unity}" CONTENT "${content_${unit}}")
        list(APPEND unity_files "${unity}")
    endforeach()
    set(${out} ${sources} ${unity_files} PARENT_SCOPE)
endfunction()

# The script that writes a test program's CTest entries. Its hash rides on each program's
# link command, so a build folder writes the entries again when the script changes.
set(REELMINT_TEST_PROCESSES "${CMAKE_SOURCE_DIR}/cmake/test_processes.cmake")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${REELMINT_TEST_PROCESSES}")
file(SHA1 "${REELMINT_TEST_PROCESSES}" REELMINT_TEST_PROCESSES_HASH)

# reelmint_test(<name> LABEL <unit|integration|gui|gl> SOURCES ... [DEPS ...] [LAUNCHER <program>]
#               [TIMEOUT <seconds>] [CASES_PER_PROCESS <n>] [COST <seconds>])
# One GoogleTest program, run by CTest as one entry <name> with the label: a single process
# runs all its cases. A sanitized process costs a few tenths of a second to start and to
# check for leaks at exit, more than most cases take, and the integration programs spend
# seconds on what each process sets up once (servers, fixtures, a browser); one process per
# case spent about half of the test run there. CASES_PER_PROCESS splits the cases over
# entries <name>/1 ... <name>/k of at most that many cases each, for a program whose cases
# must not share a process (cmake/test_processes.cmake). TIMEOUT (300 s unless given)
# bounds one case of a split program, and a whole program when above 900 s, for programs
# whose cases are long by design. COST is about how many seconds the program runs
# on an idle machine, given for the longest programs: CTest starts the costliest first, so
# a long program does not start last and leave the other cores idle while it ends.
# LAUNCHER is a program that runs the test program (and lists a split program's cases), for a
# test that needs an environment of its own such as a private D-Bus session.
# unit and integration tests run under a QCoreApplication, gui tests under a QApplication
# on the offscreen platform, gl tests under a QApplication on the real (Xvfb) display.
function(reelmint_test name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;LAUNCHER;CASES_PER_PROCESS;COST" "SOURCES;DEPS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_CASES_PER_PROCESS)
        set(ARG_CASES_PER_PROCESS 0)
    endif()
    if(NOT ARG_COST)
        set(ARG_COST 0)
    endif()
    if(ARG_LABEL STREQUAL "gui")
        set(main reelmint_test_main_gui)
    elseif(ARG_LABEL STREQUAL "gl")
        set(main reelmint_test_main_gl)
    else()
        set(main reelmint_test_main_core)
    endif()
    reelmint_unity_source(${name} sources 0 ${ARG_SOURCES})
    add_executable(${name} ${sources})
    reelmint_automoc(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${main} reelmint_test_support ${ARG_DEPS})
    # The checkout's root, against which the unity file names the test files.
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
    reelmint_unity_warnings(${name})
    reelmint_use_precompiled(${name} reelmint_test_pch)
    if(ARG_CASES_PER_PROCESS EQUAL 0)
        # One process for every case needs no listing of the cases. A hung case ends it
        # after 15 minutes, or after TIMEOUT when one case alone may take longer.
        set(timeout 900)
        if(ARG_TIMEOUT GREATER 900)
            set(timeout ${ARG_TIMEOUT})
        endif()
        add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>
                 WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
        set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${timeout}
                             COST ${ARG_COST})
        return()
    endif()
    # Split programs list their cases when they link, so the listings run in parallel in
    # the build; at test time CTest would run them one after another before the first test.
    set(entries "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake")
    add_custom_command(TARGET ${name} POST_BUILD
        BYPRODUCTS "${entries}"
        COMMAND "${CMAKE_COMMAND}"
            -D "NAME=${name}"
            -D "PROGRAM=$<TARGET_FILE:${name}>"
            -D "LAUNCHER=${ARG_LAUNCHER}"
            -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "LABEL=${ARG_LABEL}"
            -D "TIMEOUT=${ARG_TIMEOUT}"
            -D "CASES_PER_PROCESS=${ARG_CASES_PER_PROCESS}"
            -D "COST=${ARG_COST}"
            -D "OUT=${entries}"
            -D "SCRIPT_HASH=${REELMINT_TEST_PROCESSES_HASH}"
            -P "${REELMINT_TEST_PROCESSES}"
        VERBATIM)
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
    file(WRITE "${include_file}"
        "if(EXISTS \"${entries}\")\n"
        "  include(\"${entries}\")\n"
        "else()\n"
        "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
