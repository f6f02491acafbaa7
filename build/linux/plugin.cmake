# The Linux part of lerpwork_add_plugin (build/plugin.cmake): the shared
# library as the toolchain links it needs nothing more; the host's loader
# resolves the few C and C++ run-time functions it imports from the system's
# own libraries.
function(lerpwork_platform_plugin target)
endfunction()
