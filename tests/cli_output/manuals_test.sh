#!/usr/bin/env bash
# The built manuals render without a warning, and kavrol-cli(1) documents
# every command and option kavrol-cli --help names.
set -euo pipefail
pages=$1 cli=$2
command -v groff >/dev/null || { echo "groff is not installed"; exit 77; }
status=0
for page in "$pages"/*.1.gz; do
  warnings=$(zcat "$page" | groff -ww -z -man 2>&1 || true)
  if [ -n "$warnings" ]; then echo "$page: $warnings"; status=1; fi
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
    if [ -n "$warnings" ]; then echo "$page: $warnings"; status=1; fi
  fi
done
[ -s "$pages/kavrol-cli.1.gz" ] || { echo "no kavrol-cli.1.gz"; exit 1; }
manual=$(zcat "$pages/kavrol-cli.1.gz" | sed 's/\\-/-/g')
for word in $("$cli" --help | grep -oE -- '(^|[ [|])--?[a-z][a-z-]*' | tr -d ' [|' | sort -u) \
            $("$cli" --help | sed -n 's/^  kavrol-cli \([a-z-]*\).*/\1/p' | sort -u); do
  if ! grep -qF -- "$word" <<<"$manual"; then echo "kavrol-cli(1) lacks $word"; status=1; fi
done
[ "$status" -eq 0 ] && echo "the manuals render cleanly and name every option"
exit "$status"
