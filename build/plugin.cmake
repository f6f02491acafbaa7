# lerpwork_add_plugin: one plug-in library on sdk/, built as the deliverable
# of the platform the toolchain file chooses (LERPWORK_PLATFORM): a Linux
# shared library, a Windows DLL with this build's start-up, import libraries
# and manifest, a macOS slice, and in a universal macOS build (the macos
# preset, LERPWORK_MACOS_UNIVERSAL) the universal file of both slices.
#
#   include(<this project>/build/plugin.cmake)
#   lerpwork_add_plugin(NAME SOURCES source-or-object...
#                       [OUTPUT_NAME name]                 # default: NAME
#                       [INSTALL_NAME path]                # macOS; default /usr/local/lib/<output name>.dylib
#                       [VERSION x.y.z]                    # macOS current version; default 1.0.0
#                       [COMPATIBILITY_VERSION x.y.z])     # macOS; default: VERSION
#
#   lerpwork_plugin_file(VARIABLE NAME)
#
# The target is a SHARED library named NAME with the SDK's headers on its
# include path, hidden visibility (only what the SDK marks is exported) and no
# name prefix. lerpwork_plugin_file sets VARIABLE to the deliverable's path,
# as a generator expression (for add_test, file(GENERATE)): the universal file
# where the build makes one, else the target's own file. The platform's part
# is the function lerpwork_platform_plugin of build/<platform>/plugin.cmake.

include_guard(GLOBAL)

if(NOT LERPWORK_PLATFORM)
  message(FATAL_ERROR "lerpwork_add_plugin needs one of the toolchain files of ${CMAKE_CURRENT_LIST_DIR} (LERPWORK_PLATFORM is not set)")
endif()
# In the cache, so that a call anywhere in the project sees them.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH root)
set(LERPWORK_ROOT_DIR ${root} CACHE INTERNAL "This project's source tree")
set(LERPWORK_SDK_DIR ${root}/sdk CACHE INTERNAL "The SDK's headers")
include(${CMAKE_CURRENT_LIST_DIR}/python.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/${LERPWORK_PLATFORM}/plugin.cmake)

function(lerpwork_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME;INSTALL_NAME;VERSION;COMPATIBILITY_VERSION" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
    message(FATAL_ERROR "lerpwork_add_plugin(${name}): expected SOURCES and the options OUTPUT_NAME, INSTALL_NAME, VERSION, COMPATIBILITY_VERSION; got ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    list(JOIN arg_KEYWORDS_MISSING_VALUES ", " missing)
    message(FATAL_ERROR "lerpwork_add_plugin(${name}): ${missing} given with no value")
  endif()
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${name})
  endif()
  if(NOT arg_VERSION)
    set(arg_VERSION 1.0.0)
  endif()
  if(NOT arg_COMPATIBILITY_VERSION)
    set(arg_COMPATIBILITY_VERSION ${arg_VERSION})
  endif()
  _lerpwork_check_version(${name} VERSION "${arg_VERSION}")
  _lerpwork_check_version(${name} COMPATIBILITY_VERSION "${arg_COMPATIBILITY_VERSION}")
  if(arg_COMPATIBILITY_VERSION VERSION_GREATER arg_VERSION)
    message(FATAL_ERROR "lerpwork_add_plugin(${name}): COMPATIBILITY_VERSION ${arg_COMPATIBILITY_VERSION} is above VERSION ${arg_VERSION}: a library is compatible with no version newer than itself")
  endif()
  _lerpwork_check_install_name(${name} "${arg_INSTALL_NAME}")

  add_library(${name} SHARED ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${LERPWORK_SDK_DIR})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${arg_OUTPUT_NAME}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LERPWORK_PLUGIN_FILE $<TARGET_FILE:${name}>)
  lerpwork_platform_plugin(${name}
    INSTALL_NAME "${arg_INSTALL_NAME}"
    VERSION ${arg_VERSION}
    COMPATIBILITY_VERSION ${arg_COMPATIBILITY_VERSION})
endfunction()

# A version as Mach-O records one: X[.Y[.Z]], X at most 65535, Y and Z at
# most 255 (16, 8 and 8 bits of one 32-bit word).
function(_lerpwork_check_version name option version)
  if(NOT version MATCHES "^([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?$")
    message(FATAL_ERROR "lerpwork_add_plugin(${name}): ${option} \"${version}\" is not X[.Y[.Z]] (numbers, as in 1.2.3)")
  endif()
  foreach(part 1 3 5)
    set(limit 255)
    if(part EQUAL 1)
      set(limit 65535)
    endif()
    string(LENGTH "${CMAKE_MATCH_${part}}" digits)
    if(digits GREATER 5 OR CMAKE_MATCH_${part} GREATER limit)
      message(FATAL_ERROR "lerpwork_add_plugin(${name}): ${option} ${version}: ${CMAKE_MATCH_${part}} is above ${limit}, the most a Mach-O version holds there (65535.255.255)")
    endif()
  endforeach()
endfunction()

# An install name is a path the loader and the build's records hold as text:
# no quote, backslash or control character.
function(_lerpwork_check_install_name name install_name)
  string(ASCII 1 first)
  string(ASCII 31 last)
  string(ASCII 127 delete)
  string(FIND "${install_name}" "\"" quote)
  string(FIND "${install_name}" "\\" backslash)
  if(NOT quote EQUAL -1 OR NOT backslash EQUAL -1 OR install_name MATCHES "[${first}-${last}${delete}]")
    message(FATAL_ERROR "lerpwork_add_plugin(${name}): INSTALL_NAME holds a quote, a backslash or a control character, which a path should not hold")
  endif()
endfunction()

function(lerpwork_plugin_file variable target)
  set(${variable} $<GENEX_EVAL:$<TARGET_PROPERTY:${target},LERPWORK_PLUGIN_FILE>> PARENT_SCOPE)
endfunction()
