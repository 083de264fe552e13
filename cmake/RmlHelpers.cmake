# Helpers of the document engine (rml/): its module libraries and their tests.

set(RML_ROOT ${PROJECT_SOURCE_DIR}/rml)

# Warnings of the engine's own targets: the project's, plus -Wconversion.
function(rml_target_defaults target)
  tovlin_target_defaults(${target})
  target_compile_options(${target} PRIVATE -Wconversion)
endfunction()

# rml_link_modules(TARGET <PUBLIC|PRIVATE|INTERFACE> <modules>)
# Links engine modules whole, so each module's static registration object is always present
# (rml/src/core/Modules.h). Every link of a module goes through here, so CMake never sees one
# library linked both whole and not.
function(rml_link_modules target scope)
  foreach(module ${ARGN})
    target_link_libraries(${target} ${scope} "$<LINK_LIBRARY:WHOLE_ARCHIVE,rml_${module}>")
  endforeach()
endfunction()

# rml_add_module(NAME SRCS <files> [DEPS <modules>] [EXTERNAL <targets>])
# The static library rml_<NAME> from rml/src/<NAME>/. It sees the public headers (<Rml/...>) and
# the engine's internal headers ("core/Globals.h"), and links only the modules it depends on.
function(rml_add_module name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;EXTERNAL" ${ARGN})
  list(TRANSFORM ARG_SRCS PREPEND ${RML_ROOT}/src/${name}/)
  add_library(rml_${name} STATIC ${ARG_SRCS})
  target_include_directories(rml_${name} PUBLIC ${RML_ROOT}/include PRIVATE ${RML_ROOT}/src)
  rml_link_modules(rml_${name} PUBLIC ${ARG_DEPS})
  target_link_libraries(rml_${name} PRIVATE ${ARG_EXTERNAL})
  rml_target_defaults(rml_${name})
endfunction()

# rml_add_test(GROUP SRCS <files> DEPS <targets> [MODULES <modules>])
# One GoogleTest executable rml_<GROUP>_tests; its tests are named rml.<GROUP>.<Suite>.<Test>, so
# `ctest -R 'rml\.<GROUP>'` selects them. MODULES are linked whole, DEPS (test helpers, or
# rml_engine) as they are, before the modules.
function(rml_add_test group)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;MODULES" ${ARGN})
  add_executable(rml_${group}_tests ${ARG_SRCS})
  target_include_directories(rml_${group}_tests PRIVATE ${RML_ROOT}/src)
  # Users before what they use: a whole archive must not need to come twice.
  target_link_libraries(rml_${group}_tests PRIVATE ${ARG_DEPS})
  rml_link_modules(rml_${group}_tests PRIVATE ${ARG_MODULES})
  target_link_libraries(rml_${group}_tests PRIVATE GTest::gtest_main GTest::gmock)
  rml_target_defaults(rml_${group}_tests)
  gtest_discover_tests(rml_${group}_tests
    TEST_PREFIX "rml.${group}."
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS rml)
endfunction()
