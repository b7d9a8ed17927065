#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a full test run: installs
# the dependencies, builds with warnings as errors and runs every unit and
# integration test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${KORVEL_TEST_BUILD_DIR:-build-test}
scripts/build.sh "$build_dir" Debug -DKORVEL_WERROR=ON
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
