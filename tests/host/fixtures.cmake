# The broken fixture plug-ins of BrokenPlugin.cpp, for every platform that
# builds them: the defects, and the check each must be caught by.

# One fixture library per defect (FIXTURE_<defect>).
set(defects
  NONE DUPLICATE_NAME FIRST_ROW_RULE WRITES_BEYOND_COUNT WRONG_RESULT_COUNT NULL_HELP
  NO_GET_PLUGIN WRONG_SDK_VERSION BAD_PARAMETER_PREFIX WRONG_SLOT CALLBACK_CRASH
  UNKNOWN_IDENTIFIER ENGINE_CONSTANT UNLOAD_LEAK DIRTY_NIL OUT_OF_RANGE_PACKAGE EVENT_WRITES ENDS_PROCESS TEXT_BYTES CONTENTS_OVERFLOW
  WRITES_HOST_DATA CRASH_IN_NAMED_FUNCTION STANDIN_REFUSES EXTRA_RESULT)

# Defects that only the emulated Mac observes (writes into the host's own
# memory; a call its stand-in C library refuses): a native probe cannot see
# them, so their cases run on macOS only.
set(macos_only WRITES_HOST_DATA STANDIN_REFUSES)

# defect | check | result | detail (a Python regular expression); a defect's
# further cases are named after their check too.
set(cases
  "DUPLICATE_NAME|function-names|failed|function row {row setDuration} \\(setDelay\\): \"setDelay\" is also the name of row {row setDelay}"
  "FIRST_ROW_RULE|count-rule|failed|\"inst\" reports 1 constants but its first constant row has a null name"
  "WRITES_BEYOND_COUNT|callback-results|failed|row {row setDuration} \\(setDuration\\), called with 0 arguments: returned 0 but wrote result 1"
  "WRONG_RESULT_COUNT|callback-fixed-results|failed|row {row getAnimationTime} \\(getAnimationTime\\), called with 0 arguments: expected one nil result, got 0 results"
  "NULL_HELP|texts-non-null|failed|\"Lerpwork\" function row {row getAnimationDuration} \\(getAnimationDuration\\): help is null"
  "WRONG_SDK_VERSION|sdk-version|failed|GetSDKVersion returned 0x01000000, expected 0x02000000"
  "BAD_PARAMETER_PREFIX|item-lists|failed|row {row pause} \\(pause\\): parameter list: \"animationID\" does not begin with a kind prefix"
  "WRONG_SLOT|register-known|failed|identifier 0x12f66939 \\(test position 12\\): expected slot 27 to take sentinel 12, got slot 28: null -> sentinel 12"
  "CALLBACK_CRASH|callback-results|crashed|\"Lerpwork\" function row {row pause} \\(pause\\), called with 0 arguments: the callback crashed"
  "CALLBACK_CRASH|callback-fixed-results|crashed|\"Lerpwork\" function row {row pause} \\(pause\\): every call crashed, so its fixed result \\(None\\) is unchecked"
  "EXTRA_RESULT|callback-results|warning|row {row isInAnimationMode} \\(isInAnimationMode\\), called with 0 arguments: returned 2 results, more than its result list \"bYes\" names \\(1\\)"
  "CRASH_IN_NAMED_FUNCTION|callback-results|crashed|\"Lerpwork\" function row {row pause} \\(pause\\), called with 0 arguments: the callback crashed [a-z]+ FixtureStoreThroughNull(\\+0x[0-9a-f]+)? \\(broken-crash_in_named_function\\.[a-z]+\\): "
  "STANDIN_REFUSES|callback-results|crashed|\"Lerpwork\" function row {row pause} \\(pause\\), called with 0 arguments: the callback crashed in [A-Za-z_]+ \\(the stand-in libSystem\\.B\\.dylib\\): snprintf: the stand-in has no conversion %p"
  "UNKNOWN_IDENTIFIER|register-unknown|failed|unknown identifier 0x00000000 changed slot 1621"
  "ENGINE_CONSTANT|engine-constants|failed|S3DX::hud position 155 is .*number.*expected \\{'type': 'nil'\\}"
  "UNLOAD_LEAK|unload|failed|released package 0, package 2. expected package 0, package 1, package 2"
  "DIRTY_NIL|callback-results|failed|row {row isInAnimationMode} \\(isInAnimationMode\\), called with 0 arguments: result 0 is nil with a payload"
  "OUT_OF_RANGE_PACKAGE|package-out-of-range|failed|GetAIPackageAt\\(3\\) returned a package"
  "EVENT_WRITES|inherited-operations|failed|OnEngineEvent wrote to the event values 2"
  "WRITES_HOST_DATA|foreign-writes|failed|in step \"engine-api\": [0-9]+ writes into the program"
  "CONTENTS_OVERFLOW|contents-directory|failed|SetContentsDirectory with the far-over path \\(length 4096\\) changed what a host observes"
  "ENDS_PROCESS|stream-complete|crashed|the probe stopped in step \"callbacks\" after a \"call\" record \\(package 2, function {row pause-1}, name \"{name pause-1}\", arguments 3\\) \\(exit status 3\\)")

# lerpwork_fixture_tests(PLATFORM LIBRARY COMMAND...): one test
# PLATFORM.host-fixture.<defect> per case above (those of macos_only on
# macOS only), running COMMAND (expect.py and its options) on LIBRARY, in
# which <name> stands for the defect's lower-case name, and requiring the
# case's check, result and detail (a defect's further cases: test
# PLATFORM.host-fixture.<defect>.<check>).
function(lerpwork_fixture_tests platform library)
  set(seen)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 defect)
    if(defect IN_LIST macos_only AND NOT platform STREQUAL "macos")
      continue()
    endif()
    list(GET fields 1 check)
    list(GET fields 2 result)
    list(GET fields 3 detail)
    string(TOLOWER ${defect} name)
    string(REPLACE "_" "-" test ${name})
    if(defect IN_LIST seen)
      string(APPEND test .${check})
    endif()
    list(APPEND seen ${defect})
    string(REPLACE "<name>" ${name} file "${library}")
    add_test(NAME ${platform}.host-fixture.${test}
      COMMAND ${ARGN} ${file} --check ${check} --result ${result} --detail ${detail})
  endforeach()
endfunction()
