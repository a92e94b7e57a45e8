# Shared helpers for the folders' CMakeLists.

# varkon_hot_sources(FILE ...): files of the current folder whose loops run for every pixel or
# every index line. Unoptimised builds (the test builds) spent most of their processor time in
# them; VARKON_HOT_LOOP_FLAGS optimises them there too, still checked by the build's sanitizers.
function(varkon_hot_sources)
  if(NOT VARKON_HOT_LOOP_FLAGS)
    return()
  endif()
  foreach(_f ${ARGN})
    set_property(SOURCE ${_f} APPEND PROPERTY COMPILE_OPTIONS ${VARKON_HOT_LOOP_FLAGS})
    # A precompiled header made without optimisation does not fit an optimised file.
    set_property(SOURCE ${_f} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()

# varkon_library(NAME [SHARED] [SOURCES ...] [LIBS ...])
# Without SOURCES every *.cpp and *.c directly in the folder is taken.
function(varkon_library name)
  cmake_parse_arguments(A "SHARED" "" "SOURCES;LIBS" ${ARGN})
  if(NOT "SOURCES" IN_LIST ARGN)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  elseif(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
    if(VARKON_PCH)
      # Qt's headers define words such as "emit" and "slots", and need Qt's definitions and
      # include folders: only libraries that link Qt's widgets themselves get them.
      set(_qt FALSE)
      if("Qt6::Widgets" IN_LIST A_LIBS)
        set(_qt TRUE)
      endif()
      _varkon_pch_holder(libraries ${_qt} _holder)
      target_precompile_headers(${name} REUSE_FROM ${_holder})
    endif()
  endif()
endfunction()

# Precompiled headers: the standard library, GoogleTest and Qt's widget headers are parsed once
# per tree instead of once per file. Every test program and library reuses the header of a holder
# (for tests or libraries, with and without Qt) that is compiled with the same definitions and
# position-independent code as they are: clang refuses a header made with other options.
option(VARKON_PCH "Precompile the standard, GoogleTest and Qt widget headers of the tests" ON)
set(VARKON_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread>
    <vector>)
set(VARKON_PCH_QT <QApplication> <QWidget> <QPushButton> <QLabel> <QLineEdit> <QComboBox>
    <QCheckBox> <QMenu> <QAction> <QTimer> <QPainter> <QImage> <QString>)

# The options every test program's files are compiled with.
function(_varkon_test_options name)
  # "if (x) EXPECT_..." is fine: the macros are built to be used that way.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-else> -fPIC)
  target_compile_definitions(${name} PRIVATE
    VARKON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VARKON_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# The holder of a precompiled header for KIND "tests" (an executable with the test programs'
# options and GoogleTest) or "libraries" (a static library), with Qt's widget headers when QT is
# true; returns its name.
function(_varkon_pch_holder kind qt out)
  set(holder varkon_pch_${kind})
  set(_headers ${VARKON_PCH_STD})
  if(qt)
    set(holder varkon_pch_qt_${kind})
  endif()
  if(NOT TARGET ${holder})
    if(kind STREQUAL "tests")
      add_executable(${holder} ${PROJECT_SOURCE_DIR}/cmake/pch_holder.cpp)
      _varkon_test_options(${holder})
      target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock)
      list(APPEND _headers <gtest/gtest.h>)
    else()
      add_library(${holder} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_holder.cpp)
    endif()
    if(qt)
      target_link_libraries(${holder} PRIVATE Qt6::Widgets)
      list(APPEND _headers ${VARKON_PCH_QT})
    endif()
    target_precompile_headers(${holder} PRIVATE ${_headers})
  endif()
  set(${out} ${holder} PARENT_SCOPE)
endfunction()

# varkon_test_library(NAME SOURCES ... [LIBS ...])
# Helpers that several test programs share (peers, fixtures): compiled once, with the test
# programs' options and precompiled header, instead of once into every program that uses them.
function(varkon_test_library name)
  if(NOT VARKON_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS} GTest::gtest)
  _varkon_test_options(${name})
  if(VARKON_PCH)
    _varkon_pch_holder(tests FALSE _holder)
    target_precompile_headers(${name} REUSE_FROM ${_holder})
  endif()
endfunction()

# varkon_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [QT])
# A GoogleTest program; its cases become ctest tests in groups of one suite each, a process a
# group, so that ctest -j spreads them without starting a program for every case.
# QT: the test needs a QApplication; it runs with the offscreen platform and carries the label
# "widgets" (ctest -L widgets runs the tests with a window).
function(varkon_test name)
  if(NOT VARKON_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "QT;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_QT)
    target_link_libraries(${name} PRIVATE ${A_LIBS} varkon_testsupport_qt GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gtest)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gmock)
  _varkon_test_options(${name})
  if(VARKON_PCH)
    _varkon_pch_holder(tests "${A_QT}" _holder)
    target_precompile_headers(${name} REUSE_FROM ${_holder})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_QT)
    list(APPEND A_LABELS widgets)
  endif()
  # The cases are listed and grouped into processes when ctest starts (cmake/gtest_groups.cmake).
  set(_props "ENVIRONMENT \"QT_QPA_PLATFORM=offscreen\"")
  if(A_LABELS)
    string(APPEND _props " LABELS \"${A_LABELS}\"")
  endif()
  if(A_SERIAL)
    string(APPEND _props " RUN_SERIAL TRUE")
  endif()
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT
"set(VARKON_GT_EXE [==[$<TARGET_FILE:${name}>]==])
set(VARKON_GT_NAME [==[${name}]==])
set(VARKON_GT_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(VARKON_GT_OUT [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake]==])
set(VARKON_GT_PROPS [==[${_props}]==])
set(VARKON_GT_TIMEOUT ${A_TIMEOUT})
set(VARKON_GT_TIMES [==[${PROJECT_SOURCE_DIR}/cmake/test_times.txt]==])
set(VARKON_GT_CMAKE [==[${CMAKE_COMMAND}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/gtest_groups.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
  get_property(_deferred DIRECTORY PROPERTY VARKON_COSTS_DEFERRED)
  if(NOT _deferred)
    set_property(DIRECTORY PROPERTY VARKON_COSTS_DEFERRED TRUE)
    cmake_language(DEFER CALL _varkon_test_costs)
  endif()
endfunction()

# The folder's tests that are no case groups (programs under X, corpus replays) get their expected
# time as COST, so that ctest starts the long ones first also where it has no times of its own:
# without, they start last and the run waits for them alone.
function(_varkon_test_costs)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  if(NOT _tests)
    return()
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/test_times.txt _known REGEX "^[^ /]+ [0-9]+$")
  foreach(_line IN LISTS _known)
    string(REPLACE " " ";" _pair "${_line}")
    list(GET _pair 0 _name)
    if(_name IN_LIST _tests)
      list(GET _pair 1 _ms)
      math(EXPR _cost "(${_ms} + 999) / 1000")
      set_tests_properties(${_name} PROPERTIES COST ${_cost})
    endif()
  endforeach()
endfunction()

# varkon_fuzzer(NAME SOURCES ... LIBS ... CORPUS dir)
# The same entry point LLVMFuzzerTestOneInput is built twice: with VARKON_FUZZ as a libFuzzer
# program, and always as a plain program that replays the seed corpus as a regression test.
function(varkon_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(VARKON_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    # The replay's main is the same for every target: compiled once.
    if(NOT TARGET varkon_fuzz_replay_main)
      add_library(varkon_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    add_executable(${name}_replay ${A_SOURCES} $<TARGET_OBJECTS:varkon_fuzz_replay_main>)
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
    if(VARKON_TESTS AND A_CORPUS)
      add_test(NAME fuzz_corpus_${name} COMMAND ${name}_replay ${A_CORPUS})
      set_tests_properties(fuzz_corpus_${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
    endif()
  endif()
endfunction()

# varkon_bench(NAME SOURCES ... LIBS ...)
function(varkon_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# varkon_deliver(TARGET [SUBDIR dir]): put a deliverable into the program folder after each build,
# as a hard link: the sanitizer build's programs are large and a second copy only costs disk.
# Every deliverable is also named in the build's deliverables.txt (see the top CMakeLists.txt),
# the one list from which the setup folder is made.
function(varkon_deliver target)
  cmake_parse_arguments(A "" "SUBDIR" "" ${ARGN})
  set(_dest ${VARKON_DIST_DIR})
  set(_place "")
  if(A_SUBDIR)
    set(_dest ${VARKON_DIST_DIR}/${A_SUBDIR})
    set(_place "${A_SUBDIR}/")
  endif()
  set_property(GLOBAL APPEND PROPERTY VARKON_DELIVERABLE_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY VARKON_DELIVERABLES "${_place}$<TARGET_FILE_NAME:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dest}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${_dest}/$<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_COMMAND} -E create_hardlink $<TARGET_FILE:${target}> ${_dest}/$<TARGET_FILE_NAME:${target}>
    VERBATIM)
endfunction()

# varkon_add_test_dirs(): adds every tests/<area>/ folder that has a CMakeLists.txt, when tests
# are built.
function(varkon_add_test_dirs)
  if(NOT VARKON_TESTS)
    return()
  endif()
  file(GLOB _tdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
  foreach(_d ${_tdirs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()

# varkon_add_area_dirs(): adds every direct sub-folder (other than tests/ and main/) that has a
# CMakeLists.txt. A folder whose code falls into areas keeps each area in a sub-folder with its
# own targets and tests.
function(varkon_add_area_dirs)
  file(GLOB _adirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d ${_adirs})
    get_filename_component(_n ${_d} NAME)
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt AND NOT _n STREQUAL "tests"
       AND NOT _n STREQUAL "main")
      add_subdirectory(${_d})
    endif()
  endforeach()
endfunction()
