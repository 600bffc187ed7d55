# Helpers shared by every library of the project.

set(ORVANE_WARNINGS -Wall -Wextra)

# Precompiled headers: the heavy system headers most files of a library
# include.  Only system headers go in, so the generated header reads the same
# in every checkout and the compiler cache still hits across folders.  Each
# library chooses by measurement (clean builds at -j2 with the compiler cache
# off, job-seconds from the ninja log): they paid where many files include
# the same heavy Qt, QCoro and JSON headers (the application library a third
# less, the TeX engine a quarter less, the precompiled header's own build
# included), and for the test programs once their support headers grew
# (below).  With GCC 12 the client core's libstdc++ code warns
# (-Warray-bounds) when it comes from a precompiled header, so it has none.
option(ORVANE_PCH "Precompile the common system headers of the libraries that name them" ON)
set(ORVANE_PCH_CORE <QString> <QObject> <vector> <memory> <optional> <functional> <string>)
set(ORVANE_PCH_ASYNC ${ORVANE_PCH_CORE} <QCoroTask> <nlohmann/json.hpp>)
set(ORVANE_PCH_WIDGETS ${ORVANE_PCH_ASYNC} <QWidget> <QLabel> <QPushButton> <QLineEdit> <QVBoxLayout>
  <QHBoxLayout> <QPainter> <QTimer> <QScrollArea>)
# The test programs precompile the same headers as the libraries they test
# (QCoro and JSON, Qt Widgets for the GUI ones): a clean build of the agent
# and application tests costs a quarter less with them, their own build
# included.  GoogleTest stays out: its assertion macros, read back from a
# precompiled header, trip -Wdangling-else in every `if (x) EXPECT_...`.
set(ORVANE_PCH_TESTS ${ORVANE_PCH_ASYNC})
set(ORVANE_PCH_TESTS_GUI ${ORVANE_PCH_WIDGETS})

# orvane_precompile(<target> <headers...>)
function(orvane_precompile target)
  if(ORVANE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# orvane_rescan_moc(<target>)
#
# A configure run (a new or removed source file re-runs it through the
# globs below) makes moc scan the target's files again.  With CMake 3.25 and
# Ninja the scan otherwise runs only when a file it saw before changes, so a
# new file with Q_OBJECT in an existing target is never moc'ed.
function(orvane_rescan_moc target)
  file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
endfunction()

# orvane_library(<target> [LINK <targets...>] [PCH <system headers...>]
#                [EXCLUDE <subfolders...>])
#
# Builds one static library from every .cpp below the library folder, leaving
# out tests/, any other *_tests/ (test programs of their own), bench/,
# testing/, tools/ and the EXCLUDE subfolders (libraries of their own).
# Headers are included by their path from the project root ("support/json.h",
# "_shared/replica/replica.h"), so no two libraries can shadow each other's
# headers.  Sources are globbed so that side-by-side work on one library does
# not fight over a list of files.
function(orvane_library target)
  cmake_parse_arguments(ARG "" "" "LINK;SOURCES_ROOT;PCH;EXCLUDE" ${ARGN})
  set(root "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_SOURCES_ROOT)
    set(root "${ARG_SOURCES_ROOT}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${root}/*.cpp" "${root}/*.h")
  list(FILTER sources EXCLUDE REGEX "/(tests|[A-Za-z0-9_]+_tests|bench|testing|tools)/")
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${root}/${sub}/")
  endforeach()
  if(NOT sources MATCHES "\\.cpp")
    message(STATUS "${target}: no sources yet")
    return()
  endif()
  add_library(${target} STATIC ${sources})
  orvane_rescan_moc(${target})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}")
  target_compile_options(${target} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_LINK})
  if(ARG_PCH)
    orvane_precompile(${target} ${ARG_PCH})
  endif()
endfunction()

# orvane_tests(<library target> [GUI] [LINK <targets...>]
#              [PCH <system headers...> | NO_PCH])
#
# One test program per library, from every .cpp in tests/ (recursively),
# registered with CTest test by test.  The program runs inside a
# QCoreApplication (QApplication when GUI is given) so coroutine tests have an
# event loop.  It precompiles ORVANE_PCH_TESTS (ORVANE_PCH_TESTS_GUI with
# GUI) unless told other headers or none.
function(orvane_tests library)
  cmake_parse_arguments(ARG "GUI;NO_PCH" "" "LINK;PCH" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h")
  if(NOT sources OR NOT TARGET ${library})
    return()
  endif()
  set(exe ${library}_tests)
  add_executable(${exe} ${sources})
  orvane_rescan_moc(${exe})
  # The test bodies are compiled at -O1: what they test is the libraries,
  # built as they ship, and -O2's inlining of thousands of assertion macros
  # costs a fifth of the test programs' compile time for no gain at run time.
  target_compile_options(${exe} PRIVATE ${ORVANE_WARNINGS} $<$<CONFIG:RelWithDebInfo>:-O1>)
  target_include_directories(${exe} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  target_link_libraries(${exe} PRIVATE ${library} orvane_testing GTest::gmock ${ARG_LINK})
  if(ARG_GUI)
    target_link_libraries(${exe} PRIVATE orvane_testing_gui_main)
  else()
    target_link_libraries(${exe} PRIVATE orvane_testing_main)
  endif()
  if(ARG_PCH)
    orvane_precompile(${exe} ${ARG_PCH})
  elseif(NOT ARG_NO_PCH)
    if(ARG_GUI)
      orvane_precompile(${exe} ${ORVANE_PCH_TESTS_GUI})
    else()
      orvane_precompile(${exe} ${ORVANE_PCH_TESTS})
    endif()
  endif()
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  orvane_test_costs()
endfunction()

# orvane_test_costs()
#
# Gives the slow tests of the current folder their cost (cmake/test-costs.cmake)
# when ctest reads the folder.  The tests gtest_discover_tests lists exist only
# once its PRE_TEST step has run, so the costs are set by a file ctest
# includes after it rather than here.
function(orvane_test_costs)
  get_property(costs DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(REMOVE_ITEM costs "${PROJECT_SOURCE_DIR}/cmake/test-costs.cmake")
  list(APPEND costs "${PROJECT_SOURCE_DIR}/cmake/test-costs.cmake")
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES "${costs}")
endfunction()

# orvane_benchmark(<name> <source> LINK <targets...>)
function(orvane_benchmark name source)
  if(NOT ORVANE_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  add_executable(bench_${name} ${source})
  target_compile_options(bench_${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LINK} orvane_testing benchmark::benchmark)
endfunction()
