#!/bin/bash
# DVD and VideoCD video of real clips, ours against ffmpeg -target pal-dvd /
# pal-vcd (default threads and -threads 1) at our bit rate, and mjpegtools
# mpeg2enc where installed: wall and CPU seconds, codings per picture, bit
# rate, Y/Cb/Cr PSNR, SSIM and peak memory. Every encoder gets the same
# yuv420p frames (ours through the planes path of decoded sources).
#   bench/run-disc-peers.sh [build-dir]
# KAVROL_MEDIA: the media folder; FRAMES: frames per clip (default 200);
# PRESETS: "dvd vcd" (default) or one of them; MPEG2ENC=0 leaves mpeg2enc
# out (it takes about twenty times our time).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
bench=$build/bin/video_bench
media=${KAVROL_MEDIA:-$here/../shared/media}
frames=${FRAMES:-200}
presets=${PRESETS:-dvd vcd}
cores=$(nproc)
[ -x "$bench" ] || { echo "build video_bench first (cmake --build $build --target video_bench)"; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found"; exit 1; }
have_mpeg2enc=0
[ "${MPEG2ENC:-1}" = 1 ] && command -v mpeg2enc >/dev/null && have_mpeg2enc=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, source file, seconds into it
clips=(
  "film src_tears-of-steel-battle-clip-medium.webm 30"
  "hikers src_video_02.mp4 0"
  "flower src_flower.mp4 0"
)

# Y Cb Cr PSNR and SSIM (all planes) of a stream against the reference.
quality() {  # stream ref.yuv WxH
  # Every coded picture once, as coded: no frames added for time stamps.
  ffmpeg -v error -y -i "$1" -vsync passthrough -f rawvideo -pix_fmt yuv420p "$work/dec.yuv"
  local p s
  p=$(ffmpeg -v info -f rawvideo -pix_fmt yuv420p -s "$3" -i "$work/dec.yuv" \
        -f rawvideo -pix_fmt yuv420p -s "$3" -i "$2" -lavfi psnr -f null - 2>&1 |
      sed -n 's/.* y:\([0-9.inf]*\) u:\([0-9.inf]*\) v:\([0-9.inf]*\).*/\1 \2 \3/p' | tail -1)
  s=$(ffmpeg -v info -f rawvideo -pix_fmt yuv420p -s "$3" -i "$work/dec.yuv" \
        -f rawvideo -pix_fmt yuv420p -s "$3" -i "$2" -lavfi ssim -f null - 2>&1 |
      sed -n 's/.* All:\([0-9.]*\).*/\1/p' | tail -1)
  echo "${p:-n/a n/a n/a} ${s:-n/a}"
}

# Runs a command under time; prints "wall cpu peak_kB".
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/log" 2>&1 || {
    echo "FAILED: $*" >&2; tail -3 "$work/log" >&2; return 1; }
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$work/time"
}

rate_of() {  # file frames -> kbit/s at 25 fps
  awk -v b="$(stat -c %s "$1")" -v f="$2" 'BEGIN{printf "%.0f", b*8*25/f/1000}'
}

format='%-7s %-4s %-18s %-3s %6s %6s %5s %6s %6s %6s %6s %7s %6s\n'
header() { printf "$format" clip disc encoder thr wall_s cpu_s cod/p kbit/s Y-PSNR Cb Cr SSIM peakMB; }
record() { printf "$format" "$@"; }
header
for clip in "${clips[@]}"; do
  set -- $clip
  name=$1 file=$media/$2 from=$3
  [ -f "$file" ] || { echo "$name: $file not present, skipped"; continue; }
  for preset in $presets; do
    if [ "$preset" = dvd ]; then
      w=720 h=576 kind=4 target=pal-dvd ext=m2v m2e=8
    else
      w=352 h=288 kind=1 target=pal-vcd ext=m1v m2e=1
    fi
    size=${w}x$h
    ref=$work/ref.yuv
    ffmpeg -v error -y -ss "$from" -i "$file" -frames:v "$frames" -vf "scale=$w:$h,setsar=1" \
      -pix_fmt yuv420p -f rawvideo "$ref"
    n=$(( $(stat -c %s "$ref") / (w * h * 3 / 2) ))
    out=$work/ours.$ext
    r=$(timed "$bench" "$ref" "$w" "$h" "$n" "$kind" "$out") || continue
    set -- $r
    codings=$(sed -n 's/.*Frames coded = \([0-9]*\) for \([0-9]*\) frames.*/\1 \2/p' "$work/log" |
              awk '{ printf "%.2f", $1 / $2 }')
    rate=$(rate_of "$out" "$n")
    record "$name" "$preset" ours "$cores" "$1" "$2" "${codings:-1.00}" "$rate" $(quality "$out" "$ref" "$size") $(( $3 / 1024 ))
    # ffmpeg's target at our average rate, its peak the disc's.
    if [ "$preset" = dvd ]; then
      limits="-maxrate:v 9800k"
    else
      limits="-maxrate:v ${rate}k -minrate:v ${rate}k"
    fi
    fout=$work/ffmpeg.$ext
    for t in 0 1; do
      label=$t
      [ "$t" = 0 ] && label=$cores
      r=$(timed ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "$size" -r 25 -i "$ref" \
            -target "$target" -an -b:v "${rate}k" $limits -threads "$t" \
            -f "$( [ "$ext" = m2v ] && echo mpeg2video || echo mpeg1video )" "$fout") || continue
      set -- $r
      record "$name" "$preset" "ffmpeg:$target" "$label" "$1" "$2" 1.00 "$(rate_of "$fout" "$n")" \
        $(quality "$fout" "$ref" "$size") $(( $3 / 1024 ))
    done
    if [ "$have_mpeg2enc" = 1 ]; then
      ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "$size" -r 25 -i "$ref" -f yuv4mpegpipe "$work/ref.y4m"
      mout=$work/mpeg2enc.$ext
      r=$(timed sh -c "mpeg2enc -v 0 -f $m2e -b $rate -o '$mout' < '$work/ref.y4m'") || continue
      set -- $r
      record "$name" "$preset" "mpeg2enc:-f$m2e" 1 "$1" "$2" 1.00 "$(rate_of "$mout" "$n")" \
        $(quality "$mout" "$ref" "$size") $(( $3 / 1024 ))
    fi
  done
done
