# What a preset's build hands to the final stage (tests/across), which
# compares the builds of every preset: a file per input, named once where
# the input is built and read by name there.
#
# lerpwork_across_input(NAME FILE)
#   FILE (generator expressions allowed) is this preset's input NAME; the
#   final stage reads it as the variable <preset>.NAME.
# lerpwork_write_across_inputs()
#   writes the inputs named so far to out/<preset>/across-inputs.cmake (at the
#   end of the top-level CMakeLists.txt).
function(lerpwork_across_input name file)
  set_property(GLOBAL APPEND_STRING PROPERTY LERPWORK_ACROSS_INPUTS "set(${LERPWORK_PRESET}.${name} \"${file}\")\n")
endfunction()

function(lerpwork_write_across_inputs)
  get_property(inputs GLOBAL PROPERTY LERPWORK_ACROSS_INPUTS)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/across-inputs.cmake
    CONTENT "# The files of the ${LERPWORK_PRESET} build that tests/across reads (tests/across/inputs.cmake).\n${inputs}")
endfunction()
