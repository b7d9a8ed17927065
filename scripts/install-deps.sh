#!/usr/bin/env bash
# Installs the Debian 12 packages Korvel needs.
#   scripts/install-deps.sh            everything: build, tests, benchmarks
#   scripts/install-deps.sh --runtime  only what building and running needs
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # libraries
  libtomlplusplus-dev libyaml-cpp-dev rapidjson-dev libre2-dev libssl-dev
  libhowardhinnant-date-dev libfmt-dev libutf8proc-dev libicu-dev
  libzip-dev zipcmp zipmerge ziptool libcurl4-openssl-dev libexpat1-dev
  libsqlite3-dev libpq-dev zlib1g-dev libmariadb-dev firebird-dev libgsf-1-dev
  freetds-dev
)

test_packages=(
  python3 clang libclang-rt-14-dev
  # the Debian package check (dpkg-shlibdeps, man -w)
  dpkg-dev man-db
  # test servers and tools (started by scripts/pg-up.sh, mariadb-up.sh and
  # firebird-up.sh)
  postgresql-15 postgresql-client-15 sqlite3 mariadb-server mariadb-client
  firebird3.0-server firebird3.0-utils
  # a second TDS client for the SQL Server peer (tsql, freebcp)
  freetds-bin
  # tests and benchmarks (chromium: the graph page's browser test, with the
  # fonts whose widths the page's layout assumes)
  libgtest-dev libgmock-dev libbenchmark-dev time miller hyperfine chromium fonts-liberation
  # HTTP, SOAP and mail peers (scripts/web-peers-up.sh)
  openssl python3-aiosmtpd
  # the package schema test (Debian's python3, not a pyenv one)
  python3-jsonschema python3-yaml
  # FTP and FTPS test peers (scripts/file-peers-up.sh)
  python3-pyftpdlib vsftpd
  # workbooks: a spreadsheet program, a fixture builder and a decrypter for
  # the round trips (tests/peers encrypts with officecrypto-tool)
  libreoffice-calc-nogui python3-openpyxl python3-msoffcrypto-tool
)

if [ "${1:-}" != "--runtime" ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# A Node.js from elsewhere that brings its own npm is kept.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=300 -y -q)
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
fi

# The test peers from npm (SOAP, S3, workbook encryption), at the versions of their lock files.
if [ "${1:-}" != "--runtime" ]; then
  (cd "$(dirname "$0")/../tests/peers" && npm ci --no-audit --no-fund --loglevel=error)
  [ -d "$(dirname "$0")/file-peers/node_modules/s3rver" ] ||
    (cd "$(dirname "$0")/file-peers" && npm ci --no-audit --no-fund --loglevel=error)
fi
