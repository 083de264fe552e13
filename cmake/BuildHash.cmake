# Writes the header with the build hash: the first 8 hexadecimal digits of the commit of the
# sources, or an empty hash outside a git checkout. Run at every build (cmake -P) with SOURCE_DIR,
# GIT (may be empty) and OUTPUT; the file is rewritten only when the hash changed, so only the one
# source file that includes it is compiled again.
set(hash "")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE head RESULT_VARIABLE result
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${head}" 0 8 hash)
  endif()
endif()
set(content "#pragma once\n// Generated at build time by cmake/BuildHash.cmake.\n#define TOVLIN_BUILD_HASH \"${hash}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
