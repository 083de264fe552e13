# Checks the includes of src/ against its targets (see tests/layers.cmake); prints every violation
# and fails if there is one.
#   cmake -DLIBRARIES=<Libraries.txt> -DSOURCE_DIR=<src> -P CheckIncludes.cmake
# Libraries.txt has, per target, a line "target NAME", a line "uses TARGET..." (what it may include)
# and one line "file PATH" per source listed for it (PATH below SOURCE_DIR).

cmake_minimum_required(VERSION 3.22)

# Headers of outside libraries, by the start of their include path, and the target that provides them.
set(_external_headers
  "juce_core/|tovlin_juce_base" "juce_events/|tovlin_juce_base" "juce_data_structures/|tovlin_juce_base"
  "juce_graphics/|tovlin_juce_gui" "juce_gui_basics/|tovlin_juce_gui" "juce_gui_extra/|tovlin_juce_gui"
  "juce_opengl/|tovlin_juce_gui"
  "Rml/|rml_engine"
  "httplib.h|PkgConfig::HTTPLIB"
  "openssl/ssl.h|OpenSSL::SSL" "openssl/|OpenSSL::Crypto"
  "nlohmann/|nlohmann_json::nlohmann_json"
  "spdlog/|spdlog::spdlog" "fmt/|fmt::fmt"
  "zlib.h|ZLIB::ZLIB"
  "epoxy/|PkgConfig::EPOXY"
  "stb_|PkgConfig::STB"
  "librsvg/|PkgConfig::RSVG" "cairo.h|PkgConfig::RSVG"
  "utf8.h|utf8cpp"
  "webp/|PkgConfig::WEBP"
  "md4c|PkgConfig::MD4C"
  "X11/|X11")

foreach(_variable LIBRARIES SOURCE_DIR)
  if(NOT ${_variable})
    message(FATAL_ERROR "usage: cmake -DLIBRARIES=<Libraries.txt> -DSOURCE_DIR=<src> -P CheckIncludes.cmake")
  endif()
endforeach()

set(_violations)
macro(_violation text)
  list(APPEND _violations "${text}")
endmacro()

# Who owns each listed file, and what each target may use.
file(STRINGS ${LIBRARIES} _lines)
set(_listed)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^target (.+)$")
    set(_target ${CMAKE_MATCH_1})
  elseif(_line MATCHES "^uses ?(.*)$")
    string(REPLACE " " ";" _uses_${_target} "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^file (.+)$")
    set(_file ${CMAKE_MATCH_1})
    if(DEFINED _owner_${_file} AND NOT _owner_${_file} STREQUAL _target)
      _violation("${_file} is listed by both ${_owner_${_file}} and ${_target}")
    endif()
    set(_owner_${_file} ${_target})
    list(APPEND _listed ${_file})
  endif()
endforeach()

# A header that is not listed belongs with its source file: Foo.h with Foo.cpp, or with Foo_<system>.cpp.
foreach(_file IN LISTS _listed)
  if(_file MATCHES "^(.+)\\.cpp$")
    set(_stem ${CMAKE_MATCH_1})
    set(_header ${_stem}.h)
    if(NOT EXISTS ${SOURCE_DIR}/${_header} AND _stem MATCHES "^(.+)_[a-z]+$")
      set(_header ${CMAKE_MATCH_1}.h)
    endif()
    if(EXISTS ${SOURCE_DIR}/${_header} AND NOT DEFINED _owner_${_header})
      set(_owner_${_header} ${_owner_${_file}})
    endif()
  endif()
endforeach()

# Every source and header of the tree belongs to one target.
file(GLOB_RECURSE _files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
list(SORT _files)
foreach(_file IN LISTS _files)
  if(NOT DEFINED _owner_${_file})
    _violation("${_file} belongs to no target: list it with its library's sources (src/*.cmake)")
  endif()
endforeach()

foreach(_file IN LISTS _files)
  if(NOT DEFINED _owner_${_file})
    continue()
  endif()
  set(_target ${_owner_${_file}})
  get_filename_component(_directory ${_file} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(_include IN LISTS _includes)
    if(NOT _include MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(_quoted ${CMAKE_MATCH_1})
    set(_path ${CMAKE_MATCH_2})
    # A quoted include is looked for beside the including file first, then from src/.
    set(_included)
    if(_quoted STREQUAL "\"" AND _directory AND EXISTS ${SOURCE_DIR}/${_directory}/${_path})
      cmake_path(SET _included NORMALIZE ${_directory}/${_path})
    elseif(EXISTS ${SOURCE_DIR}/${_path})
      cmake_path(SET _included NORMALIZE ${_path})
    endif()
    if(_included)
      if(NOT DEFINED _owner_${_included})
        continue() # reported above
      endif()
      set(_provider ${_owner_${_included}})
      if(_provider STREQUAL _target)
        continue()
      endif()
      if(_included MATCHES "(^|/)detail/")
        _violation("${_file} (${_target}) includes ${_included}, a private header of ${_provider}")
      elseif(NOT _provider IN_LIST _uses_${_target})
        _violation("${_file} (${_target}) includes ${_included} of ${_provider}, which ${_target} does not link")
      endif()
      continue()
    endif()
    foreach(_entry IN LISTS _external_headers)
      string(REPLACE "|" ";" _entry "${_entry}")
      list(GET _entry 0 _prefix)
      list(GET _entry 1 _provider)
      string(FIND "${_path}" "${_prefix}" _position)
      if(_position EQUAL 0)
        if(NOT _provider IN_LIST _uses_${_target})
          _violation("${_file} (${_target}) includes <${_path}> of ${_provider}, which ${_target} does not link")
        endif()
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

list(LENGTH _violations _count)
if(_count GREATER 0)
  list(JOIN _violations "\n" _text)
  message("${_text}")
  message(FATAL_ERROR "${_count} file(s) or include(s) break the layers of ${SOURCE_DIR}")
endif()
list(LENGTH _files _count)
message(STATUS "${_count} files of ${SOURCE_DIR}: every include stays within its target's layers")
