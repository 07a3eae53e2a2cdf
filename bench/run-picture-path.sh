#!/bin/bash
# DVDs made by kavrol-cli from real clips against ffmpeg -target pal-dvd /
# ntsc-dvd and mjpegtools' mpeg2enc at the same video bit rate: Y, Cb and
# Cr PSNR against the source converted by FFmpeg (BT.601, video range,
# MPEG-2 chroma siting) and the video's size; for PAL clips also the same
# frames handed to our encoder as planes by video_bench.
#   bench/run-picture-path.sh [build-dir]
# KAVROL_MEDIA: the media folder; SECONDS_PER_CLIP: length (default 8).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cli=$build/bin/kavrol-cli
media=${KAVROL_MEDIA:-$here/../shared/media}
length=${SECONDS_PER_CLIP:-8}
[ -x "$cli" ] || { echo "build kavrol-cli first (cmake --build $build --target kavrol-cli CorvexaDll)"; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg not found"; exit 1; }
if ! command -v mpeg2enc >/dev/null && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  apt-get install -y -qq mjpegtools >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq mjpegtools >/dev/null 2>&1; } || true
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, source, standard, how the source is made from it ("" as it is).
# The hikers clip is the camera clip at the disc's size and rate, as Y4M
# and as a HuffYUV AVI; the MP4s go as they are.
clips=(
  "hikers-y4m src_video_02.mp4 pal y4m"
  "hikers-huffyuv src_video_02.mp4 pal huffyuv"
  "flower-mp4 src_flower.mp4 ntsc -"
  "friday-mp4 src_friday.mp4 ntsc -"
  "hikers-mp4 src_video_02.mp4 ntsc -"
)

# Per-plane PSNR of a coded stream against raw yuv420p, frame by frame.
planes_psnr() {  # stream ref.yuv WxH
  ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt yuv420p "$work/dec.yuv"
  ffmpeg -nostdin -f rawvideo -pix_fmt yuv420p -s "$3" -i "$work/dec.yuv" \
    -f rawvideo -pix_fmt yuv420p -s "$3" -i "$2" -lavfi psnr -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\) u:\([0-9.inf]*\) v:\([0-9.inf]*\).*/\1 \2 \3/p' | tail -1
}

# Video bytes of a program stream or elementary stream.
video_bytes() {
  ffmpeg -v error -y -i "$1" -map 0:v:0 -c copy -f mpeg2video "$work/v.m2v"
  stat -c %s "$work/v.m2v"
}

printf '%-15s %-9s %8s %7s %7s %7s %9s\n' clip encoder kbit/s Y Cb Cr video-MB
for clip in "${clips[@]}"; do
  set -- $clip
  name=$1 file=$media/$2 standard=$3 make=$4
  [ -f "$file" ] || { echo "$name: $file not present, skipped"; continue; }
  if [ "$standard" = pal ]; then size=720x576 rate=25 target=pal-dvd; else size=720x480 rate=30000/1001 target=ntsc-dvd; fi
  w=${size%x*} h=${size#*x}
  source=$work/src.mp4
  case $make in
    y4m) source=$work/src.y4m
         ffmpeg -v error -y -i "$file" -t "$length" -vf "scale=$w:$h,setsar=16/15,fps=$rate" -pix_fmt yuv420p "$source" ;;
    huffyuv) source=$work/src.avi
         ffmpeg -v error -y -i "$file" -t "$length" -vf "scale=$w:$h,setsar=16/15,fps=$rate" -an -c:v huffyuv \
           -pix_fmt yuv422p "$source" ;;
    *) ffmpeg -v error -y -i "$file" -t "$length" -c copy "$source" ;;
  esac
  # The picture every encoder should code: the source at the disc's size.
  ffmpeg -v error -y -i "$source" -vf "scale=$w:$h:out_color_matrix=bt601:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int:out_h_chr_pos=0:out_v_chr_pos=128,format=yuv420p" \
    -f rawvideo "$work/ref.yuv"
  frames=$(( $(stat -c %s "$work/ref.yuv") / (w * h * 3 / 2) ))
  seconds=$(awk -v f="$frames" -v r="$rate" 'BEGIN{split(r,a,"/"); d=a[2]?a[2]:1; printf "%.4f", f*d/a[1]}')

  "$cli" convert --target dvd --"$standard" "$source" -o "$work/ours.mpg" >/dev/null 2>&1 ||
    { echo "$name: kavrol-cli failed"; continue; }
  bytes=$(video_bytes "$work/ours.mpg")
  kbps=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN{printf "%.0f", b*8/s/1000}')
  row() {  # encoder stream
    local b p
    b=$(video_bytes "$2")
    p=$(planes_psnr "$2" "$work/ref.yuv" "$size")
    printf '%-15s %-9s %8.0f %7s %7s %7s %9.2f\n' "$name" "$1" \
      "$(awk -v b="$b" -v s="$seconds" 'BEGIN{print b*8/s/1000}')" $p "$(awk -v b="$b" 'BEGIN{print b/1e6}')"
  }
  row ours "$work/ours.mpg"
  # The same frames handed straight to the encoder as planes (PAL only:
  # video_bench codes the PAL preset): what the picture path may cost.
  if [ -x "$build/bin/video_bench" ] && [ "$standard" = pal ]; then
    "$build/bin/video_bench" "$work/ref.yuv" "$w" "$h" "$frames" 4 "$work/planes.m2v" >/dev/null 2>&1 &&
      row planes "$work/planes.m2v"
  fi
  ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "$size" -r "$rate" -i "$work/ref.yuv" -target "$target" -an \
    -b:v "${kbps}k" -maxrate:v 9800k "$work/ffmpeg.mpg"
  row ffmpeg "$work/ffmpeg.mpg"
  if command -v mpeg2enc >/dev/null; then
    ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "$size" -r "$rate" -i "$work/ref.yuv" -f yuv4mpegpipe - |
      mpeg2enc -v 0 -f 8 -b "$kbps" -o "$work/mpeg2enc.m2v" >/dev/null 2>&1 &&
      row mpeg2enc "$work/mpeg2enc.m2v"
  fi
done
