# The macOS part of lerpwork_add_plugin (build/plugin.cmake): each slice goes
# through link-dylib.py (rules.cmake) with the plug-in's install name and
# versions, and in a universal build (LERPWORK_MACOS_UNIVERSAL) each plug-in
# becomes a universal file of this build's x86_64 slice and an i386 slice of
# a nested build of the same project, x86_64 first.
#
# The universal file is <target's binary dir>/<output name>.dylib; the thin
# slices stay in the build tree, x86_64/ and i386/ (so output names must
# differ within one build). The nested build configures the same source tree
# with the i386 toolchain and gets the values of the variables listed in
# LERPWORK_SLICE_VARIABLES (set by the project before its end; those that
# choose which directories, and so which plug-ins, it defines); it builds the
# plug-in targets and those lerpwork_macos_i386 names, nothing else.

# What the link step (rules.cmake) reads besides the objects: its driver,
# the Mach-O package, the link steps' names and the run-time table.
file(GLOB lerpwork_macho_sources ${LERPWORK_ROOT_DIR}/tools/macho/*.py)
set(LERPWORK_MACOS_LINK_INPUTS ${LERPWORK_MACOS_DIR}/link-dylib.py
  ${lerpwork_macho_sources} ${LERPWORK_ROOT_DIR}/tools/link/names.py ${LERPWORK_ROOT_DIR}/tools/runtimes/macos.py
  CACHE INTERNAL "")
# The run-time table reads the stand-ins' lists of math functions and traps.
set(LERPWORK_MACOS_LINK_INPUTS ${LERPWORK_MACOS_LINK_INPUTS} ${LERPWORK_ROOT_DIR}/tools/emu/mac/standins/MathFunctions.inc
  ${LERPWORK_ROOT_DIR}/tools/emu/mac/standins/Traps.inc CACHE INTERNAL "")
set(LERPWORK_MACOS_I386_TOOLCHAIN ${LERPWORK_MACOS_DIR}/../macos-x86.cmake CACHE INTERNAL "")
# The nested build's tree, and the target that builds it.
set(LERPWORK_MACOS_I386_DIR ${CMAKE_BINARY_DIR}/i386 CACHE INTERNAL "")
set(LERPWORK_MACOS_I386_BUILD lerpwork_i386 CACHE INTERNAL "")

function(lerpwork_platform_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INSTALL_NAME;VERSION;COMPATIBILITY_VERSION" "")
  get_target_property(output ${target} OUTPUT_NAME)
  if(NOT arg_INSTALL_NAME)
    set(arg_INSTALL_NAME /usr/local/lib/${output}.dylib)
  endif()
  # One argument each: CMake drops repeated link options, and the two
  # versions are often the same text.
  # The link fails when the slice exports no GetPlugin (nor main: a program
  # of the emulated Mac), unless the target's property LERPWORK_NO_GET_PLUGIN
  # says it plants that mistake.
  target_link_options(${target} PRIVATE
    --install-name=${arg_INSTALL_NAME}
    --current-version=${arg_VERSION}
    --compatibility-version=${arg_COMPATIBILITY_VERSION}
    "--entry-point=$<IF:$<BOOL:$<TARGET_PROPERTY:${target},LERPWORK_NO_GET_PLUGIN>>,-,GetPlugin>")
  # The link step reads these files; a change to them relinks the slice.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${LERPWORK_MACOS_LINK_INPUTS})

  # What the slices were given, next to the file this build makes, for the
  # file checks of any plug-in (tools/lerpwork-host --file-checks --any-plugin).
  if(LERPWORK_MACOS_UNIVERSAL)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${output}.dylib)
  else()
    set(file $<TARGET_FILE:${target}>)
  endif()
  file(GENERATE OUTPUT ${file}.install-name.json CONTENT
    "{\"name\": \"${arg_INSTALL_NAME}\", \"current\": \"${arg_VERSION}\", \"compatibility\": \"${arg_COMPATIBILITY_VERSION}\"}\n")

  if(NOT LERPWORK_MACOS_UNIVERSAL)
    return()
  endif()
  get_property(outputs GLOBAL PROPERTY LERPWORK_MACOS_SLICE_OUTPUTS)
  if(output IN_LIST outputs)
    message(FATAL_ERROR "lerpwork_add_plugin(${target}): another plug-in of this universal build is also named ${output}")
  endif()
  set_property(GLOBAL APPEND PROPERTY LERPWORK_MACOS_SLICE_OUTPUTS ${output})
  set_property(GLOBAL APPEND PROPERTY LERPWORK_MACOS_SLICE_TARGETS ${target})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/x86_64
    LERPWORK_PLUGIN_FILE ${CMAKE_CURRENT_BINARY_DIR}/${output}.dylib)
endfunction()

# lerpwork_macos_i386(TARGETS target... FILES file...): other targets than
# plug-ins whose i386 slice the nested build makes too (their own universal
# step joins it), and the files that gives in LERPWORK_MACOS_I386_DIR, on
# which that step may depend.
function(lerpwork_macos_i386)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "TARGETS;FILES")
  set_property(GLOBAL APPEND PROPERTY LERPWORK_MACOS_I386_TARGETS ${arg_TARGETS})
  set_property(GLOBAL APPEND PROPERTY LERPWORK_MACOS_I386_FILES ${arg_FILES})
endfunction()

# Runs once the whole project is read, when every plug-in is known.
function(lerpwork_macos_universal_files)
  get_property(targets GLOBAL PROPERTY LERPWORK_MACOS_SLICE_TARGETS)
  get_property(others GLOBAL PROPERTY LERPWORK_MACOS_I386_TARGETS)
  get_property(slices GLOBAL PROPERTY LERPWORK_MACOS_I386_FILES)
  if(NOT targets AND NOT others)
    return()
  endif()
  set(i386_dir ${LERPWORK_MACOS_I386_DIR})
  set(forwarded)
  foreach(variable IN LISTS LERPWORK_SLICE_VARIABLES)
    string(REPLACE ";" "|" value "${${variable}}")
    list(APPEND forwarded -D${variable}=${value})
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(output ${target} OUTPUT_NAME)
    list(APPEND slices ${i386_dir}/${output}.dylib)
  endforeach()

  include(ExternalProject)
  ExternalProject_Add(${LERPWORK_MACOS_I386_BUILD}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${i386_dir}
    CMAKE_GENERATOR Ninja
    LIST_SEPARATOR |
    CMAKE_ARGS
      --toolchain ${LERPWORK_MACOS_I386_TOOLCHAIN}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_LIBRARY_OUTPUT_DIRECTORY=${i386_dir}
      ${forwarded}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${i386_dir} --target ${targets} ${others}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${slices})

  foreach(target IN LISTS targets)
    get_target_property(output ${target} OUTPUT_NAME)
    get_target_property(universal ${target} LERPWORK_PLUGIN_FILE)
    add_custom_command(OUTPUT ${universal}
      COMMAND llvm-lipo-19 -create $<TARGET_FILE:${target}> ${i386_dir}/${output}.dylib -output ${universal}
      DEPENDS ${target} $<TARGET_FILE:${target}> ${LERPWORK_MACOS_I386_BUILD} ${i386_dir}/${output}.dylib
      COMMENT "Joining the x86_64 and i386 slices into ${output}.dylib")
    add_custom_target(${target}-universal ALL DEPENDS ${universal})
  endforeach()
endfunction()

if(LERPWORK_MACOS_UNIVERSAL)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lerpwork_macos_universal_files)
endif()
