# The source and build trees under fixed names in what the compiler writes
# (debug information, __FILE__): /source and /build, whatever the paths of the
# checkout and of its build tree, so that two checkouts of one commit build
# the same bytes. A debugger finds the sources again through its path
# substitution (gdb: set substitute-path /source CHECKOUT). The build tree
# usually lies inside the source tree; the later map wins where both match.
# A toolchain file includes this; the project compiles every unit with
# COMPILE_PATH_OPTIONS. It is a plain variable, set again at every configure,
# so that a build tree configured before it existed takes it up too.
set(COMPILE_PATH_OPTIONS
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=/source
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=/build)
