#!/bin/sh
# Builds and runs the whole test suite: every test on the normal build, then the unit, run and
# bad-input tests again on a build with AddressSanitizer, UndefinedBehaviorSanitizer and leak checks.
# Says at the end how long each stage took.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
times=""
stage() {
  name=$1
  shift
  started=$(date +%s)
  "$@"
  times="$times$(printf '%-28s %5d s' "$name" $(( $(date +%s) - started )))
"
}

stage "configure" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
stage "build" cmake --build build -j"$jobs"
stage "tests" ctest --test-dir build --output-on-failure -j"$jobs"

stage "configure (sanitizers)" cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DBUILD_TESTING=ON
stage "build (sanitizers)" cmake --build build-sanitize -j"$jobs" --target EyeBarMaskerTest MaskingRunTest BadInputTest \
  VideoWindowsTest CameraTest BarHolderTest ExportTest ExportCommandTest CopiesWindowTest velmora-export velmora-copias
stage "tests (sanitizers)" ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -L unit

printf '\nTime by stage:\n%s' "$times"
