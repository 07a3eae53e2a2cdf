#!/usr/bin/env bash
# Each progress style of kavrol-cli on a one-second AVI: the log of a run
# with standard error in a file holds no carriage return and at most a line
# per stage start and per tenth; --progress=json writes nothing but JSON
# objects, the last with the result; --quiet writes nothing on success and
# the error alone on failure.
set -euo pipefail
cli=$1
for tool in ffmpeg jq; do
  command -v $tool >/dev/null || { echo "$tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25:duration=1 \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 \
  -c:v mpeg4 -q:v 4 -c:a pcm_s16le -ac 2 "$work/in.avi"
fail() { echo "FAIL: $*"; exit 1; }

# A log: no bar, lines with the stage and the percentage.
"$cli" convert --target vcd "$work/in.avi" -o "$work/lines.mpg" 2>"$work/lines.log" >"$work/lines.out"
if grep -q $'\r' "$work/lines.log"; then fail "carriage return in the log"; fi
head -n 1 "$work/lines.log" | grep -qx "$work/in.avi" || fail "the log does not start with the input"
for stage in video audio multiplex; do
  grep -Eq "^  $stage [0-9]+%" "$work/lines.log" || fail "no line for the $stage stage"
  count=$(grep -Ec "^  $stage [0-9]+%" "$work/lines.log")
  [ "$count" -le 11 ] || fail "$count lines for the $stage stage"
done
grep -q "^$work/in.avi -> $work/lines.mpg (" "$work/lines.out" || fail "no result line on standard output"

# JSON: every line an object; progress with stage, percent and eta_s; the
# last object the result.
"$cli" --progress=json convert --target vcd "$work/in.avi" -o "$work/json.mpg" 2>"$work/json.log" >/dev/null
jq -e . "$work/json.log" >/dev/null || fail "standard error is not JSON objects: $(head -c 300 "$work/json.log")"
jq -se 'map(select(.stage)) | length > 2 and all(.input and (.percent|type=="number") and
        (.percent >= 0 and .percent <= 100) and has("eta_s"))' "$work/json.log" >/dev/null ||
  fail "progress objects lack input, stage, percent or eta_s"
jq -se --arg out "$work/json.mpg" 'last | .result == "ok" and .output == $out and .bytes > 0' \
  "$work/json.log" >/dev/null || fail "the last object is not the result: $(tail -n 1 "$work/json.log")"
[ "$(jq -sr 'map(select(.stage)) | map(.stage) | unique | join(",")' "$work/json.log")" = "audio,multiplex,video" ] ||
  fail "stages: $(jq -sr 'map(.stage) | unique | join(",")' "$work/json.log")"

# JSON failure: the reason in the last object, exit status 1.
status=0
"$cli" convert --target vcd --progress json "$work/missing.avi" 2>"$work/failed.log" >/dev/null || status=$?
[ "$status" -eq 1 ] || fail "a missing input exits $status"
jq -e . "$work/failed.log" >/dev/null || fail "a failure is not JSON: $(cat "$work/failed.log")"
jq -se 'last | .result == "failed" and (.reason | test("missing.avi"))' "$work/failed.log" >/dev/null ||
  fail "no reason in $(cat "$work/failed.log")"

# Names are JSON whatever their encoding: UTF-8 kept, other bytes replaced.
cp "$work/in.avi" "$work/café.avi"
cp "$work/in.avi" "$work/caf"$'\xe9'".avi"
"$cli" convert --target vcd --progress=json "$work/café.avi" "$work/caf"$'\xe9'".avi" \
  2>"$work/names.log" >/dev/null || fail "names: $(cat "$work/names.log")"
iconv -f UTF-8 -t UTF-8 "$work/names.log" >/dev/null 2>&1 || fail "the JSON is not UTF-8"
jq -se --arg one "$work/café.avi" --arg two "$work/caf"$'\xef\xbf\xbd'".avi" \
  'map(select(.result == "ok") | .input) == [$one, $two]' "$work/names.log" >/dev/null ||
  fail "names in JSON: $(grep result "$work/names.log")"

# to-avi through the same reporter.
"$cli" to-avi --progress=json --video mjpeg --audio none "$work/in.avi" -o "$work/out.avi" \
  2>"$work/avi.log" >/dev/null
jq -se 'map(select(.stage == "avi")) | length > 0' "$work/avi.log" >/dev/null || fail "no avi stage"
jq -se 'last | .result == "ok"' "$work/avi.log" >/dev/null || fail "to-avi: $(tail -n 1 "$work/avi.log")"

# Quiet: nothing at all on success, the error alone on failure.
"$cli" convert -q --target vcd "$work/in.avi" -o "$work/quiet.mpg" >"$work/quiet.out" 2>"$work/quiet.log"
[ ! -s "$work/quiet.out" ] && [ ! -s "$work/quiet.log" ] || fail "--quiet wrote: $(cat "$work/quiet.out" "$work/quiet.log")"
[ -s "$work/quiet.mpg" ] || fail "--quiet made no output"
status=0
"$cli" --quiet convert --target vcd "$work/missing.avi" >"$work/quiet.out" 2>"$work/quiet.log" || status=$?
[ "$status" -eq 1 ] && [ "$(wc -l <"$work/quiet.log")" -eq 1 ] && grep -q "missing.avi" "$work/quiet.log" ||
  fail "--quiet failure: status $status, $(cat "$work/quiet.log")"

# A style that does not exist is a usage error.
status=0
"$cli" --progress=fancy convert --target vcd "$work/in.avi" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "--progress=fancy exits $status"
echo "every style as described"
