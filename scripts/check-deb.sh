#!/usr/bin/env bash
# Builds the Debian package from a release build and checks it on this
# machine: its control data and contents, then an install (korvel --version,
# man -w korvel, the completions) and a clean removal. Needs root for dpkg -i.
#   scripts/check-deb.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-release}
scripts/build.sh "$build_dir" Release -DKORVEL_BUILD_TESTS=OFF
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/korvel_*.deb)
echo "== $deb"
dpkg-deb --info "$deb"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"

fail() { echo "check-deb: $*" >&2; exit 1; }
depends=$(dpkg-deb --field "$deb" Depends)
# dpkg-shlibdeps computed these from the binary; a hand-kept list would not
# name the exact library packages.
for lib in libc6 libstdc++6 libpq5 libsqlite3-0 libcurl4; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
for path in ./usr/bin/korvel ./usr/share/man/man1/korvel.1 \
            ./usr/share/bash-completion/completions/korvel ./usr/share/zsh/vendor-completions/_korvel \
            ./usr/share/doc/korvel/exit-codes.md; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "check-deb: not root, install check skipped"
  exit 0
fi
if dpkg-query -W -f='${Status}' korvel 2>/dev/null | grep -q 'install ok installed'; then
  fail "a korvel package is installed already; remove it first"
fi
trap 'dpkg -r korvel >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null
/usr/bin/korvel --version | grep -q "^Korvel " || fail "the installed korvel --version failed"
man -w korvel | grep -q "/usr/share/man/man1/korvel.1" || fail "man -w korvel does not find the page"
dpkg -r korvel >/dev/null
trap - EXIT
for path in /usr/bin/korvel /usr/share/man/man1/korvel.1 /usr/share/bash-completion/completions/korvel; do
  [ ! -e "$path" ] || fail "$path is left after removal"
done
echo "check-deb: installed, ran and removed cleanly"
