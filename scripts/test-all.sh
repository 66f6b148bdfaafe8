#!/usr/bin/env bash
# Runs every test: the sanitizer build, the release build and the clang build,
# each configured, built and tested by its workflow preset; then a short run
# of each fuzz target from its seed corpus (clang's libFuzzer), and the
# whole-program tests once more under valgrind's memcheck.
#
# OVIX_FUZZ_SECONDS sets the time per fuzz target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
# What a new machine lacks: the build tools and libraries are checked always;
# valgrind and strace (the file-access tests) come from the distribution.
bash scripts/install-deps.sh valgrind strace

for preset in dev release clang; do
  echo "=== workflow: $preset"
  cmake --workflow --preset "$preset"
done

fuzz_seconds=${OVIX_FUZZ_SECONDS:-60}
echo "=== fuzz: each target for ${fuzz_seconds} s from its seed corpus"
cmake --preset fuzz
cmake --build --preset fuzz
fuzz_dir=build/fuzz/runs
rm -rf "$fuzz_dir"
mkdir -p "$fuzz_dir"
for target in argv_split argv_round_trip response_files; do
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$fuzz_dir/$target"
  if ! "build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="$fuzz_dir/$target-" "$fuzz_dir/$target" "fuzz/corpus/$target" \
    >"$fuzz_dir/$target.log" 2>&1; then
    tail -n 60 "$fuzz_dir/$target.log"
    echo "fuzz: $target failed; the input is in $fuzz_dir" >&2
    exit 1
  fi
  echo "$target: $(grep -E 'stat::number_of_executed_units' "$fuzz_dir/$target.log" |
    awk '{print $2}') inputs, no failure"
done

echo "=== valgrind memcheck: whole-program tests (release build)"
# The tests and the programs they start run under memcheck; the stand-in
# tools and the helpers the tests run are left alone. The programs free
# nothing before they exit, by design, so leaks are not looked for (the
# unit tests check the library's own releases with LeakSanitizer). Any
# error ends the program with status 99, which fails its test.
skip='*/ar,*/nm,*/ranlib,*/powerpc-unknown-freebsd15.0-*,*/strace,*/sh,*/bash'
skip+=',*/ovix_recording_tool,*/ovix_probe_tool'
memcheck=(valgrind -q --vgdb=no --trace-children=yes "--trace-children-skip=$skip"
  --leak-check=no --error-exitcode=99)
# Under memcheck a program gets its path as its name, and a failed start of
# the tool cannot be followed; these tests depend on either.
wrapper_skip='ExecPrefixTest.NamesTheProgramToRelocateFrom'
wrapper_skip+=':OutcomeTest.AToolThatCannotBeStartedIsReported'
wrapper_skip+=':ResponseFileTest.TheTemporaryFileIsRemovedWhateverTheOutcome'
wrapper_skip+=':ResponseFileTest.ADirectoryAsResponseFileEndsTheRun'
OVIX_TEST_UNDER_VALGRIND=1 "${memcheck[@]}" build/release/tests/wrapper_test \
  "--gtest_filter=-$wrapper_skip"
OVIX_TEST_UNDER_VALGRIND=1 "${memcheck[@]}" build/release/tests/faults/faults_test
