# The link rule of the macOS slices: link-dylib.py drives the Mach-O linker
# directly (no compiler driver, which would add start-up objects and libraries
# of an SDK we do not have). It reads and writes Mach-O through the packages
# of tools/, run by LERPWORK_PYTHON. The target's link options are its
# install name and versions (for a plug-in, from build/macos/plugin.cmake).
include(${LERPWORK_MACOS_DIR}/../python.cmake)
list(JOIN LERPWORK_PYTHON " " python)
set(CMAKE_CXX_CREATE_SHARED_LIBRARY
  "${python} ${LERPWORK_MACOS_DIR}/link-dylib.py --arch ${LERPWORK_MACOS_ARCH} --linker ${LERPWORK_MACOS_LINKER} --output <TARGET> <LINK_FLAGS> <OBJECTS>")
unset(python)
