#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/build-deb.sh makes it from
# this release build (lintian must be silent), its AppStream data and desktop
# entry validate, apt installs it into the machine, the installed programs run
# from /usr/bin (the version, a conversion of a sample, the desktop program
# on a virtual display), and purging it leaves nothing of it behind.
# It changes the machine: it runs as root and only with KAVROL_TEST_PACKAGE=1.
set -euo pipefail
source_dir=$1 build=$2
if [ "${KAVROL_TEST_PACKAGE:-}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installs a package into this machine; run as root with KAVROL_TEST_PACKAGE=1"
  exit 77
fi
if dpkg-query -W -f='${Status}' kavrol 2>/dev/null | grep -Eq 'ok (installed|config-files|unpacked|half)'; then
  echo "skipped: a kavrol package is installed here already and stays as it is"
  exit 77
fi
for tool in dpkg-deb apt-get lintian appstreamcli desktop-file-validate ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d)
installed=
cleanup() {
  if [ -n "$installed" ]; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=600 kavrol >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

package=$(KAVROL_BUILD_DIR=$build "$source_dir/scripts/build-deb.sh" | tail -n 1)
[ -s "$package" ] || fail "build-deb.sh printed no package"
echo "package: $package"
version=$(dpkg-deb -f "$package" Version)
[ "$version" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
  fail "package version $version is not the project's"
[ "$(basename "$package")" = "kavrol_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package file name $(basename "$package")"
depends=$(dpkg-deb -f "$package" Depends)
for needed in libavcodec libavformat libc6 libstdc++6 libqt6widgets6 dvdauthor xorriso vcdimager; do
  grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

dpkg-deb -x "$package" "$work/contents"
appstreamcli validate --no-net "$work"/contents/usr/share/metainfo/*.metainfo.xml
grep -q "<release version=\"$version\"" "$work"/contents/usr/share/metainfo/*.metainfo.xml ||
  fail "the metainfo does not carry version $version"
desktop-file-validate "$work/contents/usr/share/applications/kavrol.desktop"
for path in usr/bin/kavrol usr/bin/kavrol-cli usr/lib/kavrol/libCorvexaDll.so \
            usr/lib/kavrol/libLumaport.so usr/share/kavrol/SKIN0/skin.ini usr/share/kavrol/Corvexa.html \
            usr/share/icons/hicolor/16x16/apps/kavrol.png usr/share/icons/hicolor/256x256/apps/kavrol.png \
            usr/share/man/man1/kavrol-cli.1.gz usr/share/man/man1/kavrol.1.gz \
            usr/share/bash-completion/completions/kavrol-cli usr/share/doc/kavrol/copyright; do
  [ -e "$work/contents/$path" ] || fail "the package lacks /$path"
done

# What the package would add to the file system that is not there now: after
# the purge none of it may remain.
dpkg-deb -c "$package" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/paths"
while read -r path; do [ -e "$path" ] || [ -L "$path" ] || echo "$path"; done <"$work/paths" >"$work/new"

cp "$package" "$work/kavrol.deb"
installed=1
apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "$work/kavrol.deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get could not install the package"; }
[ "$(/usr/bin/kavrol-cli --version)" = "kavrol-cli $version" ] || fail "--version: $(/usr/bin/kavrol-cli --version)"
# The manuals by name, and the completion as bash-completion finds it on demand.
for page in kavrol-cli kavrol; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null) || fail "man $page failed"
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
if [ -r /usr/share/bash-completion/bash_completion ]; then
  bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion kavrol-cli &&
           complete -p kavrol-cli' | grep -q _kavrol_cli || fail "bash does not load the completion"
fi

# The sample of scripts/run-sample.sh, converted by the installed program.
mkdir "$work/run"
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v mpeg4 -vtag XVID -q:v 3 -c:a pcm_s16le -ac 2 "$work/run/sample.avi"
(cd "$work/run" && /usr/bin/kavrol-cli convert --target dvd sample.avi -o sample.mpg 2>convert.log) ||
  { cat "$work/run/convert.log"; fail "the installed kavrol-cli could not convert the sample"; }
if grep -q $'\r' "$work/run/convert.log"; then fail "carriage returns in the log"; fi
probe=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$work/run/sample.mpg" | tr '\n' ' ')
grep -qw mpeg2video <<<"$probe" && grep -qw mp2 <<<"$probe" || fail "the sample's DVD stream holds: $probe"

# The installed desktop program starts from /usr/bin and finds its skins.
if command -v xvfb-run >/dev/null; then
  XDG_CONFIG_HOME=$work/config xvfb-run -a -s "-screen 0 1024x768x24" \
    /usr/bin/kavrol --screenshot-tour "$work/tour" >/dev/null 2>&1 || true
  [ -s "$work/tour/main_skin2.png" ] || fail "the installed desktop program did not show its skins"
fi

apt-get purge -y -q -o DPkg::Lock::Timeout=600 kavrol >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get could not purge the package"; }
installed=
left=$(while read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done <"$work/new" || true)
[ -z "$left" ] || fail "left behind after the purge: $left"
if dpkg-query -W -f='${Status}' kavrol 2>/dev/null | grep -vq not-installed; then fail "dpkg still lists kavrol"; fi
ls /var/lib/dpkg/info/kavrol.* >/dev/null 2>&1 && fail "dpkg's records of kavrol remain"
echo "installed, run from /usr/bin and purged without a trace: $package"
