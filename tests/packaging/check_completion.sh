#!/usr/bin/env bash
# The bash completion offers the options, and for -w the job IDs of the
# package named by -f (after the last ":" or "," of a workflow text).
#   check_completion.sh KORVEL COMPLETION_SCRIPT
set -euo pipefail
korvel=$1
script=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cat >"$folder/pkg.toml" <<'TOML'
exec_workflow = "load"
[[jobs]]
id = "load"
type = "delay"
[[jobs]]
id = "report"
type = "delay"
[[jobs]]
id = "archive"
type = "delay"
TOML
# bash-completion runs completion functions with extglob on.
shopt -s extglob
# shellcheck source=/dev/null
source "$script"
# The completion runs the binary by the name typed: give it this one.
korvel() { "$korvel" "$@"; }
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _korvel
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
check() {
  local expected=$1
  shift
  local got
  got=$(cd "$folder" && complete_words "$@")
  if [ "$got" != "$expected" ]; then
    echo "completing '$*': got '$got', expected '$expected'"
    exit 1
  fi
}
check "--version " korvel --vers
check "load " "$korvel" -f pkg.toml -w lo
check "archive load report " "$korvel" -f pkg.toml -w ""
check "load:report " "$korvel" -f pkg.toml -w load:r
check "load,archive " "$korvel" -f pkg.toml -w load,a
check "json toml yaml " "$korvel" -fmt ""
echo "completion: ok"
