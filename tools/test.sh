#!/bin/sh
# Builds and runs the whole test suite: every test on the normal build, then the unit, run and
# bad-input tests again on a build with AddressSanitizer, UndefinedBehaviorSanitizer and leak checks.
# Says at the end how long each stage took.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
times=""
note() {
  times="$times$(printf '%-28s %5d s' "$1" "$2")$3
"
}
stage() {
  name=$1
  shift
  started=$(date +%s)
  "$@"
  note "$name" $(( $(date +%s) - started )) ""
}

# Line tables (-g1) are all a failed test's backtrace needs, for a quarter less build time.
stage "configure" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
stage "build" cmake --build build -j"$jobs"
stage "configure (sanitizers)" cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DBUILD_TESTING=ON

# The sanitizer tree builds while the normal tests run, at the lowest priority: the end-to-end
# scenarios spend most of their time waiting for a screen to change, and the build takes the cores
# they leave idle, without slowing what the tests time.
log=build-sanitize/build.log
started=$(date +%s)
# A session of its own is a scheduling group of its own where the kernel groups by session
# (autogroup): its priority is lowered there too, else nice would count for nothing against the tests.
setsid sh -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true; exec nice -n 19 "$@"' sh \
  cmake --build build-sanitize -j"$jobs" --target EyeBarMaskerTest FaceModelTest MaskingRunTest BadInputTest \
  VideoWindowsTest CameraTest BarHolderTest FaceListTest ExportTest ExportCommandTest CopiesWindowTest velmora-export velmora-copias \
  >"$log" 2>&1 &
builder=$!
# A failed test ends the script: the build, in a process group of its own, ends with it.
trap 'kill -- "-$builder" 2>/dev/null || true' EXIT
# One test more than cores: two end-to-end scenarios run at a time, mostly waiting for a screen.
stage "tests" ctest --test-dir build --output-on-failure -j"$((jobs + 1))"
if ! wait "$builder"; then
  cat "$log"
  echo "the sanitizer build failed" >&2
  exit 1
fi
trap - EXIT
note "build (sanitizers)" $(( $(date +%s) - started )) "  (beside the tests)"
stage "tests (sanitizers)" ctest --test-dir build-sanitize --output-on-failure -j"$jobs" -L unit

printf '\nTime by stage:\n%s' "$times"
