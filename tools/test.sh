#!/bin/sh
# Builds and runs the whole test suite: every test on the normal build, then the unit, run and
# bad-input tests again on a build with AddressSanitizer, UndefinedBehaviorSanitizer and leak checks.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DBUILD_TESTING=ON
cmake --build build-sanitize -j"$jobs" --target EyeBarMaskerTest MaskingRunTest BadInputTest VideoWindowsTest CameraTest \
  BarHolderTest ExportTest ExportCommandTest CopiesWindowTest velmora-export
ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -L unit
