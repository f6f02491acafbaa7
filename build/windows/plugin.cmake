# The Windows part of lerpwork_add_plugin (build/plugin.cmake): every plug-in
# DLL links this build's start-up, the import libraries of the run time and
# the manifest, which build/windows/CMakeLists.txt makes once per build tree.
if(NOT TARGET lerpwork_startup)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/build/windows)
endif()

function(lerpwork_platform_plugin target)
  lerpwork_windows_module(${target})
endfunction()
