# The Linux part of lerpwork_add_plugin (build/plugin.cmake): the shared
# library as the toolchain links it, which the host's loader resolves against
# the system's own libraries; then tools/link/check_imports.py fails the link
# when the library imports what the Windows and macOS builds do not provide,
# so that a plug-in that builds here builds there too, and when it exports no
# GetPlugin (unless its target property LERPWORK_NO_GET_PLUGIN is set: a
# fixture that plants the mistake). A toolchain whose code imports
# more by design (the sanitizers' run time) sets
# LERPWORK_LINUX_CHECK_IMPORTS to OFF.
set(LERPWORK_LINUX_CHECK_IMPORTS ON CACHE BOOL "Fail the link of a plug-in that imports what the cross builds do not provide")

function(lerpwork_platform_plugin target)
  # The code a plug-in's calls compile to stays within the C library's
  # functions, which the cross builds provide too: glibc's headers would
  # otherwise inline the character classes into look-ups of its own tables
  # (__ctype_b_loc and its kin; __NO_CTYPE keeps them calls), and g++ joins a
  # strcpy and a strlen into stpcpy, which Windows lacks.
  target_compile_definitions(${target} PRIVATE __NO_CTYPE)
  target_compile_options(${target} PRIVATE -fno-builtin-stpcpy)
  if(LERPWORK_LINUX_CHECK_IMPORTS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${LERPWORK_PYTHON} -m link.check_imports $<TARGET_FILE:${target}>
              --entry-point $<IF:$<BOOL:$<TARGET_PROPERTY:${target},LERPWORK_NO_GET_PLUGIN>>,-,GetPlugin>
      VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
      ${LERPWORK_ROOT_DIR}/tools/link/check_imports.py ${LERPWORK_ROOT_DIR}/tools/link/names.py
      ${LERPWORK_ROOT_DIR}/tools/runtimes/macos.py)
  endif()
endfunction()
