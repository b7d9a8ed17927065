#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a full test run: installs
# the dependencies, then
#   1. builds with AddressSanitizer + UndefinedBehaviorSanitizer and warnings
#      as errors, starts the PostgreSQL, MariaDB and Firebird test servers
#      (scripts/pg-up.sh, mariadb-up.sh, firebird-up.sh) and the TDS peer
#      standing in for SQL Server (tds-peer-up.sh), and runs every unit
#      and integration test on that build;
#   2. builds with ThreadSanitizer and runs the tests of the parts that share
#      state between threads (logger, variable store, expressions, workflow
#      engine, the JSON and XML sources' reading threads, the read-ahead
#      source, stop signals);
#   3. builds a release Debian package and checks it: contents, computed
#      dependencies, install, --version, man -w, removal (scripts/check-deb.sh);
#   4. runs every fuzz target for a short time (KORVEL_FUZZ_SECONDS, default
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
# The database tests and cases need PostgreSQL, MariaDB and Firebird servers
# on loopback, the HTTP, SOAP and mail tests their peers; they run for this
# stage only.
servers_down() {
  scripts/file-peers-down.sh; scripts/web-peers-down.sh
  scripts/pg-down.sh; scripts/mariadb-down.sh; scripts/firebird-down.sh
  scripts/tds-peer-down.sh
}
trap servers_down EXIT
scripts/pg-up.sh
scripts/mariadb-up.sh
scripts/firebird-up.sh
scripts/web-peers-up.sh
scripts/file-peers-up.sh
scripts/tds-peer-up.sh
# The FTP and S3 tests move files of KORVEL_TEST_BIG_MB (1 GiB by hand) to
# show flat memory; 64 MiB keeps the run short.
KORVEL_TEST_PG=1 KORVEL_TEST_MYSQL=1 KORVEL_TEST_FIREBIRD=1 KORVEL_TEST_WEB=1 \
  KORVEL_TEST_MSSQL=1 KORVEL_TEST_FILE_PEERS=1 KORVEL_TEST_BIG_MB=${KORVEL_TEST_BIG_MB:-64} \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
servers_down
trap - EXIT

echo "== ThreadSanitizer: shared-state tests"
scripts/build.sh build-tsan Debug -DKORVEL_WERROR=ON -DKORVEL_SANITIZE=thread
ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
  -R '(Logger|Progress|GetVars|UpdateVar|Readers|Expr|Engine|WorkflowRunner|Program|JsonSource|XmlSource|ReadAhead|LargeSourceValues)|integration\.(console_operator|workflow|events|loop|jobs|conditions|json_source|xml_source|fault_sig|dataflow_csv|dataflow_fixed)'

echo "== Debian package"
scripts/check-deb.sh build-release

fuzz_seconds=${KORVEL_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ] && [ -x scripts/fuzz.sh ]; then
  echo "== Fuzzing, ${fuzz_seconds}s per target"
  scripts/fuzz.sh "$fuzz_seconds"
fi
