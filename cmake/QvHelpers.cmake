# Sources are collected by folder so that a new module needs no edit here.
function(qv_collect_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# One GoogleTest program per test folder; every test runs with a private LOCALAPPDATA.
# ASAN_EXTRA: more sanitizer options (":"-separated) for this program's tests.
# SLOW: "<regex>=<seconds>" entries: tests whose full names match get that longer limit.
set(QV_TEST_TIMEOUT 300)
function(qv_add_test_program name)
  cmake_parse_arguments(ARG "" "EXCLUDE;ASAN_EXTRA" "DIRS;LIBS;SLOW" ${ARGN})
  set(asan_options "detect_leaks=1")
  if(ARG_ASAN_EXTRA)
    string(APPEND asan_options ":${ARG_ASAN_EXTRA}")
  endif()
  qv_collect_sources(srcs ${ARG_DIRS})
  if(ARG_EXCLUDE)  # a regex of sources that belong to another program
    list(FILTER srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qv_test_support GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES QV_ASAN_OPTIONS "${asan_options}")
  set_property(GLOBAL APPEND PROPERTY QV_TEST_PROGRAMS ${name})
  if(QV_SANITIZE)
    # The program carries its own sanitizer options, so a run outside CTest behaves as one inside it.
    set(defaults ${CMAKE_CURRENT_BINARY_DIR}/${name}_sanitizer_options.cpp)
    file(CONFIGURE OUTPUT ${defaults} CONTENT
      "extern \"C\" const char* __asan_default_options() { return \"${asan_options}\"; }\n" @ONLY)
    target_sources(${name} PRIVATE ${defaults})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  # The discovered tests' properties come from a file CTest reads after the test list: the list that
  # gtest_discover_tests writes takes the entries of a list-valued property (ENVIRONMENT) for property names,
  # which kept the first entry only and lost every property after it.
  string(CONCAT properties "if(DEFINED ${name}_TESTS)\n"
                           "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
                           "    ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=${asan_options}]==]\n"
                           "    TIMEOUT ${QV_TEST_TIMEOUT})\n")
  foreach(entry IN LISTS ARG_SLOW)
    if(NOT entry MATCHES "^(.+)=([0-9]+)$")
      message(FATAL_ERROR "qv_add_test_program(${name}): SLOW entry '${entry}' is not <regex>=<seconds>")
    endif()
    string(APPEND properties "  foreach(test IN LISTS ${name}_TESTS)\n"
                             "    if(test MATCHES [==[${CMAKE_MATCH_1}]==])\n"
                             "      set_tests_properties(\${test} PROPERTIES TIMEOUT ${CMAKE_MATCH_2})\n"
                             "    endif()\n"
                             "  endforeach()\n")
  endforeach()
  string(APPEND properties "endif()\n")
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(CONFIGURE OUTPUT ${properties_file} CONTENT "${properties}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()

# Compiles a data file of the source tree into a target, as `std::string_view qv::embedded::<symbol>()`.
set(QV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QvEmbed.cmake)
function(qv_embed_data target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol} -P ${QV_EMBED_SCRIPT}
    DEPENDS ${file} ${QV_EMBED_SCRIPT}
    COMMENT "Embedding ${file}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Precompiled headers: the standard library, JSON and (for windowed targets) the common Qt Widgets headers
# are parsed once per target instead of once per source file.
option(QV_PCH "Precompile the common headers" ON)
# GCC 12 keeps no `#pragma GCC diagnostic` state in a precompiled header (GCC 13 does). libstdc++ silences
# GCC's known false -Wstringop-overflow and -Warray-bounds reports on its string copies with such pragmas
# (bits/char_traits.h); lost, they come back in optimised code as each unity batch happens to inline it.
# Those builds parse the headers instead, which at -O2 and above is a small part of a batch's time. The
# sanitizer build compiles at -O1, shows none of these reports and keeps its precompiled headers.
set(QV_PCH_ON ${QV_PCH})
if(QV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT QV_SANITIZE)
  set(QV_PCH_ON OFF)
  message(STATUS "GCC ${CMAKE_CXX_COMPILER_VERSION}: no precompiled headers outside the sanitizer build")
endif()
set(QV_PCH_CORE <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <string>
    <string_view> <vector> <app/common/pyjson.h>)
set(QV_PCH_QT <QApplication> <QHBoxLayout> <QLabel> <QPainter> <QPointer> <QPushButton> <QString> <QTimer>
    <QVBoxLayout> <QWidget>)
# qv_precompile(target [QT] [GTEST])
function(qv_precompile target)
  if(NOT QV_PCH_ON)
    return()
  endif()
  cmake_parse_arguments(ARG "QT;GTEST" "" "" ${ARGN})
  set(headers ${QV_PCH_CORE})
  if(ARG_QT)
    list(APPEND headers ${QV_PCH_QT})
  endif()
  if(ARG_GTEST)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Unity builds: a target's sources compiled some at a time in one unit, so the headers they share are parsed
# once per batch. Names local to a source must therefore be unique within its target (shared helpers live in
# headers, e.g. app_qt/core/qtext.h). Sources with options of their own are compiled alone by CMake.
option(QV_UNITY "Compile the large targets in batches of sources" ON)
set(QV_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")
function(qv_unity target)
  if(QV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH})
    # GCC takes the sources of a batch for headers and warns about every class that uses a type from an
    # anonymous namespace (test fixtures, private members): a risk for a header that several units include,
    # never for a source compiled once.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
