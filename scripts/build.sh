#!/usr/bin/env bash
# Configures and builds Korvel with Ninja (and ccache when present).
#   scripts/build.sh [BUILD_DIR] [BUILD_TYPE] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between checkouts in different folders (CI
# builds a fresh clone next to the working tree).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
build_dir=${1:-build}
build_type=${2:-RelWithDebInfo}
shift $(( $# > 2 ? 2 : $# ))
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@" >/dev/null
ninja -C "$build_dir"
