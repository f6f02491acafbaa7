# The broken fixture plug-ins of BrokenPlugin.cpp, for every platform that
# builds them: the defects, and the check each must be caught by.

# One fixture library per defect (FIXTURE_<defect>).
set(defects
  NONE DUPLICATE_NAME FIRST_ROW_RULE WRITES_BEYOND_COUNT WRONG_RESULT_COUNT NULL_HELP
  NO_GET_PLUGIN WRONG_SDK_VERSION BAD_PARAMETER_PREFIX WRONG_SLOT CALLBACK_CRASH
  UNKNOWN_IDENTIFIER ENGINE_CONSTANT UNLOAD_LEAK DIRTY_NIL OUT_OF_RANGE_PACKAGE EVENT_WRITES ENDS_PROCESS TEXT_BYTES CONTENTS_OVERFLOW
  WRITES_HOST_DATA CRASH_IN_NAMED_FUNCTION STANDIN_REFUSES LOOPS_FOREVER PRINTS EXITS_AT_LOAD CRASHES_AT_LOAD
  EXTRA_RESULT READS_MISSING_ARGUMENT WRITES_PAST_RESULTS READS_NIL_TEXT LOOPS_ON_NIL CRASHES_ON_EMPTY_TEXT CRASHES_ON_NAN
  THROWS_OUT FLOODS GET_PLUGIN_ONCE TABLE_NOT_DESIGNATED SLOT_FILLED_EARLY NULL_NOT_CLEARED PACKAGE_COUNT_WRAPS
  SAME_PACKAGE_NAME NULL_CALLBACK CONSTANT_NAME CONSTANT_BITS BLANK_HELP WRITES_ARGUMENTS)

# The defects a careless call finds (lerpwork-host's careless calls): every
# platform builds and checks them.
set(careless_defects EXTRA_RESULT READS_NIL_TEXT READS_MISSING_ARGUMENT LOOPS_ON_NIL CRASHES_ON_EMPTY_TEXT CRASHES_ON_NAN)

# Defects that only the emulated Mac observes (writes into the host's own
# memory; a call its stand-in C library refuses): a native probe cannot see
# them, so their cases run on macOS only.
set(macos_only WRITES_HOST_DATA STANDIN_REFUSES)

# defect | check | result | detail (a Python regular expression); a defect
# written DEFECT@PLATFORM is that platform's own case of the defect, one
# written DEFECT#TAG a second case of the same fixture (test
# <defect>.<tag>). Result
# "error": the library cannot be observed, and the one line says why (check
# unused); "printed": every check passes, and what the plug-in printed is
# shown under the calls that printed it (the lines of the listing's
# "Printed by the plug-in", one after the other); "warning": the check
# warns, which fails nothing (help-texts). Every check of the host's
# registry has a case that sees it fail (tools.planted-faults).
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
  "EXTRA_RESULT|callback-results|failed|row {row isInAnimationMode} \\(isInAnimationMode\\), called with 0 arguments: returned 2 results, more than its result list \"bYes\" names \\(1\\)"
  # Careless calls: each defect is the first call that shows it, with the
  # command that makes it again.
  "READS_NIL_TEXT|careless-calls|failed|^Lerpwork\\.getAnimationTime\\(nil\\) crashed.* \\(reproduce: lerpwork-host .*--call 'Lerpwork\\.getAnimationTime\\(nil\\)' \\S*broken-reads_nil_text\\.[a-z]+\\)$"
  "READS_MISSING_ARGUMENT#careless|careless-calls|failed|^Lerpwork\\.setDuration\\(\\) crashed.* \\(reproduce: lerpwork-host .*--call 'Lerpwork\\.setDuration\\(\\)' \\S*broken-reads_missing_argument\\.[a-z]+\\)$"
  "LOOPS_ON_NIL|careless-calls|failed|^Lerpwork\\.isInAnimationMode\\(\\): the call hung: timed out after 3 s \\(reproduce: lerpwork-host .*--timeout 3 --call 'Lerpwork\\.isInAnimationMode\\(\\)' \\S*broken-loops_on_nil\\.[a-z]+\\)$"
  "LOOPS_ON_NIL#later|callback-results|crashed|^Lerpwork\\.setDuration\\(\\): returned 0 but wrote result 1 .* \\(reproduce: lerpwork-host .*--call 'Lerpwork\\.setDuration\\(\\)' \\S*broken-loops_on_nil\\.[a-z]+\\)$"
  "CRASHES_ON_EMPTY_TEXT|careless-calls|failed|^Lerpwork\\.pause\\(\"\"\\) crashed.* \\(reproduce: lerpwork-host .*--call 'Lerpwork\\.pause\\(\"\"\\)' \\S*broken-crashes_on_empty_text\\.[a-z]+\\)$"
  "CRASHES_ON_NAN|careless-calls|failed|^Lerpwork\\.setDelay\\(nan\\) crashed.* \\(reproduce: lerpwork-host .*--call 'Lerpwork\\.setDelay\\(nan\\)' \\S*broken-crashes_on_nan\\.[a-z]+\\)$"
  "READS_MISSING_ARGUMENT|callback-results|crashed|\"Lerpwork\" function row {row setDuration} \\(setDuration\\), called with 0 arguments: the callback crashed in .*CallbackReadsFirstArgument\\(.*\\)(\\+0x[0-9a-f]+)? \\(broken-reads_missing_argument\\.[a-z]+\\): "
  "WRITES_PAST_RESULTS|callback-results|failed|row {row getAnimationTime} \\(getAnimationTime\\), called with 0 arguments: wrote result 9 \\(2\\), past the 8 results of the host's array"
  "CRASH_IN_NAMED_FUNCTION|callback-results|crashed|\"Lerpwork\" function row {row pause} \\(pause\\), called with 0 arguments: the callback crashed [a-z]+ FixtureStoreThroughNull(\\+0x[0-9a-f]+)? \\(broken-crash_in_named_function\\.[a-z]+\\): "
  "THROWS_OUT|callback-results|crashed|\"Lerpwork\" function row {row pause} \\(pause\\), called with 0 arguments: the callback crashed.*: .*an exception of type BrokenFixture::Escape"
  "STANDIN_REFUSES|callback-results|crashed|\"Lerpwork\" function row {row pause} \\(pause\\), called with 0 arguments: the callback crashed in [A-Za-z_]+ \\(the stand-in libSystem\\.B\\.dylib\\): snprintf: the stand-in has no conversion %p"
  "UNKNOWN_IDENTIFIER|register-unknown|failed|unknown identifier 0x00000000 changed slot 1621"
  "ENGINE_CONSTANT|engine-constants|failed|S3DX::hud position 155 is .*number.*expected \\{'type': 'nil'\\}"
  "UNLOAD_LEAK|unload|failed|released package 0, package 2. expected package 0, package 1, package 2"
  "DIRTY_NIL|callback-results|failed|row {row isInAnimationMode} \\(isInAnimationMode\\), called with 0 arguments: result 0 is nil with a payload"
  "OUT_OF_RANGE_PACKAGE|package-out-of-range|failed|GetAIPackageAt\\(3\\) returned a package"
  "EVENT_WRITES|inherited-operations|failed|OnEngineEvent wrote to the event values 2"
  "WRITES_HOST_DATA|foreign-writes|failed|in step \"engine-api\": [0-9]+ writes into the program"
  "CONTENTS_OVERFLOW|contents-directory|failed|SetContentsDirectory with the far-over path \\(length 4096\\) changed what a host observes"
  # Defects of the plug-in object, the engine table and the packages, each
  # the one fault of a check (of two, where the same fault breaks both).
  "GET_PLUGIN_ONCE|get-plugin|failed|^two calls of GetPlugin returned different pointers$"
  "TABLE_NOT_DESIGNATED|engine-api|failed|^GUID_Lerpwork::__pS3DXEAPIMI does not hold the table that GetAIEngineAPI returns$"
  "SLOT_FILLED_EARLY|engine-slots-initial|failed|^slot 5 holds a foreign address before any registration$"
  "NULL_NOT_CLEARED|register-again|failed|^null registration of 0x0c0b94c3: expected slot 0: sentinel [0-9]+ -> null, got no slot changed$"
  "WRONG_SLOT#final|engine-slots-final|failed|^slot 27 holds null, expected sentinel 12$"
  "PACKAGE_COUNT_WRAPS|package-count|failed|^GetAIPackageCount returned 4294967295, more than the [0-9]+ packages a host reads$"
  "SAME_PACKAGE_NAME|package-names|failed|^package 1 is named \"instant\", as package 0 is$"
  "SAME_PACKAGE_NAME#list|package-list|failed|^package 1 is named \"instant\", expected \"inst\"$"
  "NULL_CALLBACK|rows|failed|^\"Lerpwork\" function row {row pause} \\(pause\\): the callback is null$"
  "CONSTANT_NAME|constant-names|failed|^\"Lerpwork\" constant row [0-9]+ \\(LoopModeLoop\\): \"LoopModeLoop\" does not begin with k"
  "CONSTANT_BITS|constant-rows|failed|^\"Lerpwork\" constant row [0-9]+ \\(kLoopModeOnce\\): value is .*'bits': '0x80000000'.*, expected .*'bits': '0x00000000'"
  "BLANK_HELP|help-texts|warning|^\"Lerpwork\" function row {row pause} \\(pause\\): the help text is blank"
  "BLANK_HELP#list|function-rows|failed|^\"Lerpwork\" function row {row pause} \\(pause\\): help is \" \\t\", expected \"Pause "
  "WRITES_ARGUMENTS|callback-arguments|failed|^\"Lerpwork\" function row {row pause} \\(pause\\), called with 3 arguments: the callback wrote to its arguments$"
  "ENDS_PROCESS|stream-complete|crashed|the probe stopped in step \"callbacks\" in the call of its \"call\" record \\(package 2, function {row pause}, name \"pause\", arguments 0\\) \\(exit status 3\\)"
  "LOOPS_FOREVER|stream-complete|crashed|the probe stopped in step \"callbacks\" in the call of its \"call\" record \\(package 2, function {row pause}, name \"pause\", arguments 0\\) \\(timed out after 3 s\\)"
  "FLOODS|stream-complete|crashed|the probe stopped in step \"callbacks\" in the call of its \"call\" record \\(package 2, function {row pause}, name \"pause\", arguments 0\\) \\(timed out after 3 s\\)"
  "PRINTS|-|printed|\"load\" record, on stdout: \"loading(\\\\r)?\\\\n\"\n.*\"load\" record, on stderr: \"warming up(\\\\r)?\\\\n\"\n.*\"call\" record \\(package 2, function {row pause}, name \"pause\", arguments 0\\), on stdout: \"paused(\\\\r)?\\\\n\"\n.*\"call\" record \\(package 2, function {row pause}, name \"pause\", arguments 3\\), on stdout: \"paused(\\\\r)?\\\\n\"$"
  "EXITS_AT_LOAD|-|error|cannot be loaded( \\(slice [a-z0-9_]+\\))?: the probe stopped while loading it \\(exit status 4, with standard error ending \"giving up\"\\)$"
  "CRASHES_AT_LOAD|-|error|cannot be loaded( \\(slice [a-z0-9_]+\\))?: the probe stopped while loading it \\(signal 11 \\(SIGSEGV\\)"
  # Windows' loader catches the fault of the library's initialisation.
  "CRASHES_AT_LOAD@windows|-|error|cannot be loaded: LoadLibraryW failed with error 998 \\(an invalid memory access, as when the library's initialisation faults\\)$")

# The time limit the fixtures run with (lerpwork-host --timeout): short, as
# only LOOPS_FOREVER and FLOODS reach it, and their message gives it.
set(fixture_timeout 3)

# lerpwork_fixture_tests(PLATFORM LIBRARY COMMAND...): the tests of every
# defect that has a case above (those of macos_only on macOS only), running COMMAND
# (expect.py and its options) on LIBRARY, in which <name> stands for the
# defect's lower-case name.
function(lerpwork_fixture_tests platform library)
  set(bases "")
  foreach(case IN LISTS cases)
    string(REGEX REPLACE "[#@|].*" "" base "${case}")
    list(APPEND bases ${base})
  endforeach()
  list(REMOVE_DUPLICATES bases)
  foreach(defect IN LISTS bases)
    if(defect IN_LIST macos_only AND NOT platform STREQUAL "macos")
      continue()
    endif()
    string(TOLOWER ${defect} name)
    string(REPLACE "<name>" ${name} file "${library}")
    lerpwork_fixture_test(${platform} ${defect} ${file} ${ARGN})
  endforeach()
endfunction()

# lerpwork_fixture_test(PLATFORM DEFECT FILE COMMAND...): the tests of the
# cases of DEFECT above on FILE: PLATFORM.host-fixture.<defect>, and
# PLATFORM.host-fixture.<defect>.<tag> for a case DEFECT#TAG; a case of
# PLATFORM's own (@PLATFORM) stands in for the general one.
function(lerpwork_fixture_test platform defect file)
  set(keys "")
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 key)
    string(REGEX REPLACE "@.*" "" plain "${key}")
    string(REGEX REPLACE "#.*" "" base "${plain}")
    string(REPLACE "#" "." safe "${plain}")
    if(NOT base STREQUAL defect OR (key MATCHES "@" AND NOT key STREQUAL "${plain}@${platform}"))
      continue()
    endif()
    if(key MATCHES "@" OR NOT DEFINED case.${safe})
      set(case.${safe} "${case}")
    endif()
    list(APPEND keys ${safe})
  endforeach()
  if(NOT keys)
    message(FATAL_ERROR "no fixture case for ${defect}")
  endif()
  list(REMOVE_DUPLICATES keys)
  foreach(safe IN LISTS keys)
    _lerpwork_fixture_case(${platform} ${safe} "${case.${safe}}" ${file} ${ARGN})
  endforeach()
endfunction()

# One test of a case (the fields of its line) on FILE.
function(_lerpwork_fixture_case platform key case file)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 1 check)
  list(GET fields 2 result)
  list(GET fields 3 detail)
  string(TOLOWER "${key}" name)
  string(REPLACE "_" "-" test "${name}")
  if(result STREQUAL "error")
    set(mode --error ${detail})
  elseif(result STREQUAL "printed")
    set(mode --all-pass --printed ${detail})
  else()
    set(mode --check ${check} --result ${result} --detail ${detail})
  endif()
  add_test(NAME ${platform}.host-fixture.${test} COMMAND ${ARGN} ${file} --timeout ${fixture_timeout} ${mode})
endfunction()
