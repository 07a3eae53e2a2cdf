#!/usr/bin/env bash
# The bash completion as an interactive bash runs it: commands, options per
# command, targets, compressor names from `kavrol-cli codecs`, progress
# styles and file names filtered by command.
set -uo pipefail
script=$1 bin=$2
bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "bash-completion is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/a.avi" "$work/b.MKV" "$work/notes.txt" "$work/old.mpg" "$work/disc.iso"
mkdir "$work/sub"
cd "$work"
export PATH="$bin:$PATH"
# shellcheck disable=SC1090
source "$bash_completion"
source "$script"

# complete LINE: what Tab offers at the end of LINE, sorted, on one line.
complete_line() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kavrol_cli kavrol-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

failures=0
expect() {  # LINE EXPECTED: what Tab offers must be EXPECTED exactly
  local got
  got=$(complete_line "$1")
  if [ "$got" != "$2" ]; then echo "'$1': got '$got', wanted '$2'"; failures=$((failures + 1)); fi
}
contains() {  # LINE WORD: WORD is among what Tab offers
  local got
  got=$(complete_line "$1")
  if ! grep -qw -- "$2" <<<"$got"; then echo "'$1': '$2' not in '$got'"; failures=$((failures + 1)); fi
}

expect 'kavrol-cli ' 'codecs convert disc info to-avi'
expect 'kavrol-cli to' 'to-avi'
expect 'kavrol-cli convert --target ' 'dvd mpeg1 mpeg2 svcd vcd'
expect 'kavrol-cli disc --target ' 'dvd svcd vcd'
expect 'kavrol-cli disc --size dvd' 'dvd5 dvd9'
expect 'kavrol-cli convert --progress=' 'auto bar json lines'
expect 'kavrol-cli convert --ke' '--keep-source'
expect 'kavrol-cli to-avi --d' '--divx'
expect 'kavrol-cli info --' '--crlf --progress= --quiet'
contains 'kavrol-cli disc --' '--chapters'
contains 'kavrol-cli convert --' '--audio-track'
# Media files and folders, not other files.
got=$(complete_line 'kavrol-cli convert ')
grep -qw a.avi <<<"$got" && grep -qw b.MKV <<<"$got" && ! grep -qw notes.txt <<<"$got" ||
  { echo "convert inputs: '$got'"; failures=$((failures + 1)); }
got=$(complete_line 'kavrol-cli to-avi in.mkv -o ')
grep -qw a.avi <<<"$got" && ! grep -qw old.mpg <<<"$got" ||
  { echo "to-avi -o: '$got'"; failures=$((failures + 1)); }
got=$(complete_line 'kavrol-cli disc --target dvd a.avi -o ')
grep -qw disc.iso <<<"$got" && ! grep -qw a.avi <<<"$got" ||
  { echo "disc -o: '$got'"; failures=$((failures + 1)); }
# Compressors from the program itself.
if [ -x "$bin/kavrol-cli" ]; then
  contains 'kavrol-cli to-avi --video ' 'none'
  contains 'kavrol-cli to-avi --video ' 'mjpeg'
  contains 'kavrol-cli to-avi --audio ' 'pcm_s16le'
fi
[ "$failures" -eq 0 ] && echo "completion offers what each command takes"
exit $((failures > 0))
