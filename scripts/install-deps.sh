#!/usr/bin/env bash
# Installs every Debian 12 package Korvel needs to build and test.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git python3
  clang libclang-rt-14-dev
  # libraries
  libtomlplusplus-dev libyaml-cpp-dev rapidjson-dev libre2-dev libssl-dev
  libhowardhinnant-date-dev libfmt-dev libutf8proc-dev libicu-dev
  libzip-dev zipcmp zipmerge ziptool libexpat1-dev
  libsqlite3-dev libpq-dev zlib1g-dev
  # test servers and tools (PostgreSQL is started by scripts/pg-up.sh)
  postgresql-15 postgresql-client-15 sqlite3
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev time miller hyperfine
  # workbooks: a spreadsheet program and a fixture builder for the round trips
  libreoffice-calc-nogui python3-openpyxl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt_opts=(-o DPkg::Lock::Timeout=300 -y -q)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
