#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz in build-fuzz (clang,
# KORVEL_SANITIZE=fuzzer) and runs each for SECONDS_PER_TARGET seconds
# (default 60) on a copy of its seed corpus, so the committed corpus does not
# grow. Prints the executions per target and fails when any target crashes,
# hangs or runs out of memory; the inputs that did are kept in
# build-fuzz/crashes/.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]
# NINJA_JOBS sets the build's parallelism (default: the number of cores).
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS_PER_TARGET]" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
crashes="$build/crashes"
fuzz_sources="$root/tests/fuzz"

# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DKORVEL_SANITIZE=fuzzer -DKORVEL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j "${NINJA_JOBS:-$(nproc)}" korvel_fuzz_targets

targets=()
for source in "$fuzz_sources"/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$crashes"

# Undefined behaviour must stop the run like a crash does, except the known
# cases in third-party headers listed in the suppressions.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$fuzz_sources/ubsan.supp"

failed=()
for target in "${targets[@]}"; do
  corpus="$work/corpus/$target"
  mkdir -p "$corpus"
  if [ -d "$fuzz_sources/corpus/$target" ]; then
    cp -R "$fuzz_sources/corpus/$target/." "$corpus/"
  fi
  log="$work/$target.log"
  status=0
  "$build/tests/fuzz/$target" "$corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/$target-" >"$log" 2>&1 || status=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  if [ "$status" -eq 0 ]; then
    printf '%-24s ok       %s executions\n' "$target" "${executions:-?}"
  else
    printf '%-24s FAILED   %s executions (exit %d)\n' "$target" "${executions:-?}" "$status"
    grep -E 'ERROR: |runtime error|SUMMARY:|Test unit written to' "$log" | head -n 20 || true
    cp "$log" "$crashes/$target.log"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]} (inputs and logs in $crashes)" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a crash"
