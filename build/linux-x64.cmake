# Linux, x86_64: the 64-bit layout (16-byte variables, 8-byte slots).
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
include(${CMAKE_CURRENT_LIST_DIR}/file-prefix-map.cmake)
set(LERPWORK_WARNINGS -Wall -Wextra -Werror CACHE STRING "")
# The platform part of the plug-in build function: build/linux/plugin.cmake.
set(LERPWORK_PLATFORM linux)
