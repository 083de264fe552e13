# Helpers shared by every library, test and benchmark of the project.


# Warning flags and common settings for the project's own targets.
function(tovlin_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor)
  # GCC 12 with optimisation reports "text" + std::string&& as an overlapping memcpy inside
  # libstdc++ (GCC bug 105651): a false -Wrestrict that fails an optimised build with -Werror.
  target_compile_options(${target} PRIVATE $<$<AND:$<NOT:$<CONFIG:Debug>>,$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
  if(TOVLIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # __FILE__ reads "/src/..." below the source root: failed-check reports need no root length, and
  # objects do not depend on where the clone lives (ccache hits across clones).
  target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=)
endfunction()

# tovlin_add_library(NAME [SRCS <files>] [HEADERS <files>] [PUBLIC_DEPS <targets>] [PRIVATE_DEPS <targets>])
# Creates the static library tovlin_<NAME> with the alias tovlin::<NAME>; includes read "folder/Type.h"
# from src/. HEADERS lists the headers without a source file of their own (Foo.h goes with Foo.cpp,
# or with Foo_<system>.cpp): the layers test (tests/layers.cmake) finds every header's library so.
# Without SRCS the library is header-only (INTERFACE): PUBLIC_DEPS are what its users link.
function(tovlin_add_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;HEADERS;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SRCS)
    add_library(tovlin_${name} INTERFACE ${ARG_HEADERS})
    add_library(tovlin::${name} ALIAS tovlin_${name})
    target_include_directories(tovlin_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tovlin_${name} INTERFACE ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(tovlin_${name} STATIC ${ARG_SRCS} ${ARG_HEADERS})
  add_library(tovlin::${name} ALIAS tovlin_${name})
  target_include_directories(tovlin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tovlin_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tovlin_target_defaults(tovlin_${name})
endfunction()

# tovlin_add_test(NAME SRCS <files> DEPS <targets> [LABELS <labels>] [PROPERTIES <name> <value>...])
# One GoogleTest executable per library, its tests listed by ctest at test time. ctest names each
# test after its library: core_tests' "EventBusTest.X" is "core.EventBusTest.X", so
# `ctest --test-dir build -R '^core\.'` runs exactly the core library's tests.
function(tovlin_add_test name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tovlin::test_support GTest::gtest GTest::gmock)
  tovlin_target_defaults(${name})
  string(REGEX REPLACE "_tests$" "" library ${name})
  gtest_discover_tests(${name}
    TEST_PREFIX "${library}."
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES} LABELS "${ARG_LABELS}")
endfunction()

# tovlin_add_bench(NAME SRCS <files> DEPS <targets>)
function(tovlin_add_bench name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SRCS})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} fmt::fmt)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  tovlin_target_defaults(bench_${name})
  # scripts/bench runs build-release/bench/bench_NAME; generated inputs go to bench-data/.
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(bench_${name} PRIVATE TOVLIN_BENCH_DATA_DIR="${CMAKE_BINARY_DIR}/bench-data")
endfunction()
