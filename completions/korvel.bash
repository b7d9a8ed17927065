# bash completion for korvel
_korvel() {
  local cur prev package i
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -f|--file)
      COMPREPLY=($(compgen -f -X '!*.@(toml|yaml|yml|json)' -- "$cur") $(compgen -d -- "$cur"))
      return ;;
    -ef|--envfile|-g|--graph)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    -fmt|--format)
      COMPREPLY=($(compgen -W 'toml json yaml' -- "$cur"))
      return ;;
    -c|--color)
      COMPREPLY=($(compgen -W '0 1' -- "$cur"))
      return ;;
    -w|--workflow)
      # Job IDs of the package named by -f; a workflow text joins them with
      # ":" (stages) and "," (side by side), so complete the last one.
      for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
        case ${COMP_WORDS[i]} in -f|--file) package=${COMP_WORDS[i+1]} ;; esac
      done
      [ -n "$package" ] || return
      local head=${cur%[:,]*} last=${cur##*[:,]}
      [ "$head" = "$cur" ] && head="" || head="${cur:0:${#head}+1}"
      local ids
      ids=$("${COMP_WORDS[0]}" --listjobs -f "${package/#\~/$HOME}" 2>/dev/null) || return
      COMPREPLY=($(compgen -P "$head" -W "$ids" -- "$last"))
      return ;;
    -v|--variable|-p|--password|-gcp|--gcpercent|-ncpu|--numcpu)
      return ;;
  esac
  COMPREPLY=($(compgen -W '-g --graph -f --file -ef --envfile -fmt --format -v --variable
    -w --workflow -en --encrypt -de --decrypt -p --password -gcp --gcpercent -ncpu --numcpu
    -ev --encryptvalue -c --color -h --help -version --version -lj --listjobs' -- "$cur"))
}
complete -F _korvel korvel
