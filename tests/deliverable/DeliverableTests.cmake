# What every preset checks of its library as a file.
#
# deliverable_tests(PLATFORM TARGET FILE [FILE...])
#   PLATFORM.reproducible: a second checkout at another path, configured with
#     this build's preset, builds TARGET into the same bytes: each FILE, a path
#     relative to the build tree (the first is the deliverable).
#   PLATFORM.readme-figures: README.md's sample report line of the deliverable
#     gives its size (within the tolerance of check-readme.py) and check counts.
function(deliverable_tests platform target deliverable)
  set(dir ${PROJECT_SOURCE_DIR}/tests/deliverable)
  add_test(NAME ${platform}.reproducible
    COMMAND bash ${dir}/check-reproducible.sh
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} "${LERPWORK_PRESET}" ${target} ${deliverable} ${ARGN})
  add_test(NAME ${platform}.readme-figures
    COMMAND /usr/bin/python3 ${dir}/check-readme.py deliverable
      ${LERPWORK_PRESET}/${deliverable} ${CMAKE_BINARY_DIR}/${deliverable})
endfunction()
