#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# when everything is present it does nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libmpg123-dev
  libpulse-dev
  qt6-base-dev
  xvfb xauth imagemagick fonts-dejavu-core desktop-file-utils
  xdotool xclip x11-utils openbox
  googletest libgtest-dev
  ffmpeg
  lintian appstream dpkg-dev man-db groff-base bash-completion jq
  # kavrol-cli disc authors with these, and its tests read the results back.
  dvdauthor genisoimage xorriso vcdimager lsdvd
  # Players that judge the program streams: GStreamer's decodebin (MPEG
  # program stream demuxer in -bad, decoders in -libav) and mpv, which plays
  # authored DVD folders through libdvdnav.
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav
  mpv libdvdnav4
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

exit 0
