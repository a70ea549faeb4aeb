#!/usr/bin/env bash
# Builds the libFuzzer target of the input readers into build-fuzz/ and runs
# it for SECONDS (default 60) on a working copy of fuzz/corpus. Installs
# nothing: it needs clang++ with the fuzzer and sanitizer runtimes, and cmake
# (on Debian, `bash tools/install_deps.sh fuzz` installs them).
# Exits non-zero on any finding; the input that shows it is kept in
# build-fuzz/findings/.
set -euo pipefail

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: fuzz/run.sh [SECONDS]   (a whole number of seconds, default 60)" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
cxx=${FUZZ_CXX:-clang++}
jobs=${JOBS:-4}

missing() {
  echo "fuzz/run.sh: $1" >&2
  echo "fuzz/run.sh: on Debian, bash tools/install_deps.sh fuzz installs what it needs" >&2
  exit 1
}
command -v cmake >/dev/null || missing "cmake not found"
command -v "$cxx" >/dev/null || missing "$cxx not found"

work=$(mktemp -d "${TMPDIR:-/tmp}/gshe_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The libFuzzer runtime and the sanitizers: link a trivial target.
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' > "$work/probe.cpp"
"$cxx" -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe" 2>"$work/probe.log" ||
  missing "$cxx cannot link a libFuzzer target with address and undefined sanitizers (libFuzzer runtime missing?): $(head -c 400 "$work/probe.log")"

echo "== building the fuzz target in $build"
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$jobs"

# Never write into fuzz/corpus: the run grows a copy.
mkdir -p "$work/corpus" "$build/findings"
cp "$root"/fuzz/corpus/* "$work/corpus/"

echo "== fuzzing the input readers for $seconds s"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
status=0
# The outer limit only guards against a stuck fuzzer; libFuzzer stops itself
# after -max_total_time.
timeout --kill-after=10 $((seconds + 120)) \
  "$build/input_fuzz" "$work/corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -detect_leaks=1 \
  -dict="$root/fuzz/input.dict" -artifact_prefix="$build/findings/" -print_final_stats=1 || status=$?

if [ "$status" -ne 0 ]; then
  echo "fuzz/run.sh: FINDING (exit status $status); the input is in $build/findings/" >&2
  ls -l "$build/findings" >&2 || true
  exit 1
fi
echo "fuzz/run.sh: no finding in $seconds s"
