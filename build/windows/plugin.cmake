# The Windows part of lerpwork_add_plugin (build/plugin.cmake): every plug-in
# DLL links this build's start-up, the import libraries of the run time and
# the manifest, which build/windows/CMakeLists.txt makes once per build tree.
if(NOT TARGET lerpwork_startup)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/build/windows)
endif()

# The DLL's symbol map, <name>.map beside it (lld-link's /map, stamped with
# the DLL's digest by link-module.py), names the function of a crash for the
# host tool; it lies apart from the DLL, whose bytes stay as they were.
function(lerpwork_platform_plugin target)
  lerpwork_windows_module(${target})
  # The link fails when the DLL exports no GetPlugin (link-module.py), unless
  # the target's property LERPWORK_NO_GET_PLUGIN says it plants that mistake.
  target_link_options(${target} PRIVATE
    "-lerpwork-entry-point:$<IF:$<BOOL:$<TARGET_PROPERTY:${target},LERPWORK_NO_GET_PLUGIN>>,-,GetPlugin>")
  target_link_options(${target} PRIVATE /map)
endfunction()
