# LERPWORK_PYTHON: the one command line that runs the project's Python, as a
# list (COMMAND ${LERPWORK_PYTHON} script.py ... or -m package ...): Debian's
# /usr/bin/python3 (which has pefile and unicorn) with tools/ on its module
# path, where the packages the tests, the link steps and the tools import
# live. Every test and build step that runs Python runs it with this; a
# child Python it starts inherits the module path through the environment.
# The commands of tools/ are run by path and find the packages beside them.
# Read by the top-level CMakeLists.txt, and by build/plugin.cmake and the
# link rules, which a plug-in author's build includes as well.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH lerpwork_python_root)
set(LERPWORK_PYTHON ${CMAKE_COMMAND} -E env PYTHONPATH=${lerpwork_python_root}/tools /usr/bin/python3)
unset(lerpwork_python_root)
