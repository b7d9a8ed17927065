#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a finished example run:
# installs what building and running needs (no test servers or tools),
# builds Korvel and runs examples/hello.toml.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --runtime
scripts/build.sh build RelWithDebInfo -DKORVEL_BUILD_TESTS=OFF
cd examples
exec ../build/korvel -f hello.toml
