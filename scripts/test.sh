#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a full test run: installs
# the dependencies, then
#   1. builds with AddressSanitizer + UndefinedBehaviorSanitizer and warnings
#      as errors, starts a PostgreSQL test server (scripts/pg-up.sh) and runs
#      every unit and integration test on that build;
#   2. builds with ThreadSanitizer and runs the tests of the parts that share
#      state between threads (logger, variable store, expressions, workflow
#      engine, the JSON and XML sources' reading threads, stop signals);
#   3. runs every fuzz target for a short time (KORVEL_FUZZ_SECONDS, default
#      20; 0 skips the pass).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: all tests"
scripts/build.sh build-asan Debug -DKORVEL_WERROR=ON -DKORVEL_SANITIZE=address
# The database tests and cases need a PostgreSQL server on loopback; it runs
# for this stage only.
scripts/pg-up.sh
trap 'scripts/pg-down.sh' EXIT
# The FTP and S3 job tests need their peers (scripts/file-peers-up.sh).
scripts/file-peers-up.sh
trap 'scripts/file-peers-down.sh; scripts/pg-down.sh' EXIT
KORVEL_TEST_PG=1 KORVEL_TEST_FILE_PEERS=1 ctest --test-dir build-asan --output-on-failure -j "$jobs"
scripts/file-peers-down.sh
scripts/pg-down.sh
trap - EXIT

echo "== ThreadSanitizer: shared-state tests"
scripts/build.sh build-tsan Debug -DKORVEL_WERROR=ON -DKORVEL_SANITIZE=thread
ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '(Logger|GetVars|UpdateVar|Readers|Expr|Engine|Program|JsonSource|XmlSource)|integration\.(workflow|events|loop|jobs|conditions|json_source|xml_source|fault_sig)'

fuzz_seconds=${KORVEL_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ] && [ -x scripts/fuzz.sh ]; then
  echo "== Fuzzing, ${fuzz_seconds}s per target"
  scripts/fuzz.sh "$fuzz_seconds"
fi
