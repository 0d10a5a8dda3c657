# Helpers shared by every module.
#
# zimo_tests(<prefix> [QT] LIBS <libs...> [LONG <files...>])
#   The module's <module>/tests/*_test.cc make one test program, <prefix>_tests,
#   compiled as one unit, each test case registered with ctest on its own
#   (<prefix>_tests.<Suite>.<Case>) so cases run in parallel. A test source
#   spends most of its compile on the test framework's templates and the
#   shared headers' inline code; one unit pays for them once, and the module
#   links and lists its cases once. Two files must not declare the same name
#   at file scope (the compiler says so): each keeps its helpers in a
#   namespace named for the file. The LONG files (names without .cc) and the
#   files with a main() of their own make programs of their own,
#   <prefix>_<file>. QT for a module whose tests link Qt (they share another
#   precompiled header). Each case stops only at ZIMO_HANG_LIMIT (a hang, never
#   a slow machine); the cases of the LONG files at ZIMO_LONG_HANG_LIMIT, and
#   ctest starts them first, so that they run beside the rest
#   rather than after it. Each program's cases are listed right after it
#   links, beside the rest of the build (listed when ctest starts, one
#   program after another, they held the tests back by about a minute and a
#   half on two cores). The list of programs made is left in
#   <prefix>_TEST_PROGRAMS, for the module to add what its files need.
# zimo_benchmarks(<prefix> LIBS <libs...>)
#   One benchmark program per <module>/bench/*_bench.cc (not run by ctest).
# zimo_fuzz_target(<name> SOURCES <srcs...> LIBS <libs...> [INCLUDES <dirs...>]
#                  [CORPUS <files...>] [PARTS <n>])
#   A fuzz target (defines LLVMFuzzerTestOneInput): a libFuzzer program under
#   clang; with any other compiler it links the replay driver, and ctest runs
#   it over the corpus files and its generated inputs as <n> tests
#   <name>.replay.<k> (default 4), each replaying every n-th input, so that
#   no one test runs long on a loaded machine and ctest spreads them.
#   Built when the compiler is clang or ZIMO_FUZZ is on.
# zimo_fuzz_shared(<name> SOURCES <srcs...> LIBS <libs...> [INCLUDES <dirs...>])
#   Sources several fuzz targets of a folder share, compiled once as an object
#   library; a target takes them as $<TARGET_OBJECTS:<name>> in its SOURCES.

# A test's time limit only stops a test that hangs. A slow or crowded machine
# must never reach it: verdicts come from the tests' own events and the bounds
# they scale from clean runs, never from how long ctest let them run.
set(ZIMO_HANG_LIMIT 900)
set(ZIMO_LONG_HANG_LIMIT 2400)

# Build speed, for every target of the tree (measured on the sanitizer
# build, two cores; docs/notes.md has the figures):
# - GCC collects the garbage of its own heap many times in a large file;
#   letting the heap grow to 1 GiB first takes 5 to 10 % off each compile
#   (a compile then peaks at about a fifth more memory).
# - lld links the test programs in half the time of the default linker;
#   used for the programs when the compiler can find it (ZIMO_USE_LLD turns
#   it off). The shared libraries keep the default linker: a library linked
#   by lld is unloaded for real when the last dlclose() comes, which the
#   default linker's output is not, so the leak checker would see what the
#   library still holds at that moment as lost.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=100 --param=ggc-min-heapsize=1048576)
endif()
option(ZIMO_USE_LLD "Link with lld when the compiler finds it" ON)
if(ZIMO_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ZIMO_HAVE_LLD)
  if(ZIMO_HAVE_LLD)
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fuse-ld=lld>)
  endif()
endif()

# One precompiled header of common standard headers for every C++ library
# of the tree (a third less time for a small library source), given at the
# end of the configure so that libraries added anywhere take it. Its holder
# is a library too, so it compiles with the libraries' options; a library
# whose options differ from the holder's gets a -Winvalid-pch warning and
# compiles without it. Libraries with C sources or a header of their own
# are left as they are.
function(zimo_library_pch_all_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zimo_library_pch_all_targets(sub_targets ${sub})
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zimo_library_pch)
  add_library(zimo_library_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/library_pch_holder.cc)
  target_precompile_headers(zimo_library_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/library_pch.h)
  zimo_library_pch_all_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR target STREQUAL zimo_library_pch)
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(own OR reused OR sources)
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM zimo_library_pch)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zimo_library_pch)

# ZIMO_TEST_COMPILE_OPTIONS: extra options for the test and benchmark
# programs' own sources (the sanitizer preset compiles them at -O0: the code
# under test keeps its optimisation, and these sources, three quarters of the
# tree, compile in half the time).
set(ZIMO_TEST_COMPILE_OPTIONS "" CACHE STRING "Options for test and benchmark sources only")

# One precompiled header of the test framework and the standard library for
# every test program. Its holder is a test-like program of its own, compiled
# with exactly the test programs' options, since a precompiled header is only
# taken by a compile with the same ones.
# Qt's programs compile as position-independent code (-fPIC, not -fPIE), so
# the tests of Qt modules (zimo_tests(... QT)) take a second holder that
# links Qt.
function(zimo_test_pch_holder holder)
  if(TARGET ${holder})
    return()
  endif()
  add_executable(${holder} ${PROJECT_SOURCE_DIR}/platform/testing/pch/pch_holder.cc)
  target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads ${ARGN})
  target_compile_options(${holder} PRIVATE ${ZIMO_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${holder} PRIVATE
                            ${PROJECT_SOURCE_DIR}/platform/testing/pch/test_pch.h)
  set_target_properties(${holder} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                             ${CMAKE_BINARY_DIR}/testing)
endfunction()

function(zimo_tests prefix)
  if(NOT ZIMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT" "" "LIBS;LONG" ${ARGN})
  if(ARG_QT)
    set(pch_holder zimo_test_pch_qt)
    zimo_test_pch_holder(${pch_holder} Qt6::Core)
  else()
    set(pch_holder zimo_test_pch)
    zimo_test_pch_holder(${pch_holder})
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  set(programs)
  set(joined)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    set(long OFF)
    if(name IN_LIST ARG_LONG)
      set(long ON)
    endif()
    file(STRINGS ${src} own_main REGEX "^int main\\(")
    if(NOT long AND NOT own_main)
      list(APPEND joined ${src})
      continue()
    endif()
    zimo_test_executable(${prefix}_${name} ${pch_holder} ${long} SOURCES ${src} LIBS ${ARG_LIBS})
    list(APPEND programs ${prefix}_${name})
  endforeach()
  if(joined)
    zimo_test_executable(${prefix}_tests ${pch_holder} OFF SOURCES ${joined} LIBS ${ARG_LIBS})
    set_target_properties(${prefix}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    list(APPEND programs ${prefix}_tests)
  endif()
  set(${prefix}_TEST_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()

function(zimo_test_executable target pch_holder long)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} zimo_testsupport GTest::gtest GTest::gmock
                                          GTest::gtest_main Threads::Threads)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${ZIMO_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM ${pch_holder})
  set(timing TIMEOUT ${ZIMO_HANG_LIMIT})
  if(long)
    set(timing TIMEOUT ${ZIMO_LONG_HANG_LIMIT} COST 100000)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 600
                       PROPERTIES ${timing} ENVIRONMENT "ZIMO_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

function(zimo_benchmarks prefix)
  if(NOT ZIMO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.cc)
  foreach(src ${bench_sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} zimo_testsupport benchmark::benchmark
                                            Threads::Threads)
    target_compile_options(${target} PRIVATE ${ZIMO_TEST_COMPILE_OPTIONS})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
endfunction()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR ZIMO_FUZZ)
  set(ZIMO_FUZZ_TARGETS ON)
else()
  set(ZIMO_FUZZ_TARGETS OFF)
endif()

# What a fuzz target and the objects it shares compile with.
function(zimo_fuzz_compile target)
  target_link_libraries(${target} PRIVATE ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/testing/fuzz)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endif()
endfunction()

function(zimo_fuzz_shared name)
  if(NOT ZIMO_FUZZ_TARGETS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  # Compiled with the fuzz targets' options, which the libraries' shared
  # precompiled header (given to every library at the end) was not built with.
  set_target_properties(${name} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  zimo_fuzz_compile(${name} ${ARG_LIBS})
endfunction()

function(zimo_fuzz_target name)
  if(NOT ZIMO_FUZZ_TARGETS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "PARTS" "SOURCES;LIBS;INCLUDES;CORPUS" ${ARGN})
  if(NOT ARG_PARTS)
    set(ARG_PARTS 4)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  zimo_fuzz_compile(${name} ${ARG_LIBS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    # The replay driver, compiled once for all the fuzz targets.
    if(NOT TARGET zimo_fuzz_replay_main)
      add_library(zimo_fuzz_replay_main OBJECT
                  ${PROJECT_SOURCE_DIR}/platform/testing/fuzz/fuzz_replay_main.cc)
      target_include_directories(zimo_fuzz_replay_main PRIVATE
                                 ${PROJECT_SOURCE_DIR}/platform/testing/fuzz)
    endif()
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:zimo_fuzz_replay_main>)
    if(ZIMO_BUILD_TESTS)
      math(EXPR last "${ARG_PARTS} - 1")
      foreach(part RANGE ${last})
        add_test(NAME ${name}.replay.${part}
                 COMMAND ${name} --part ${part}/${ARG_PARTS} ${ARG_CORPUS})
        # The limit only catches a hang: each share is sized to take a few
        # seconds on an idle machine (docs/notes.md has the figures).
        set_tests_properties(${name}.replay.${part} PROPERTIES TIMEOUT ${ZIMO_HANG_LIMIT})
      endforeach()
    endif()
  endif()
endfunction()
