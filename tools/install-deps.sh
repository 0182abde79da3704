#!/bin/sh
# Installs, as root on Debian 12, whatever the build, the program and its tests need and is missing.
set -eu
# dlib's CMake files link its users to BLAS, LAPACK and libjpeg by their development files' paths,
# which its own package does not depend on.
packages="g++ make cmake ccache pkg-config qtbase5-dev libqt5svg5-dev dbus-daemon libopencv-dev opencv-data
  libdlib-dev libblas-dev liblapack-dev libjpeg-dev libgtest-dev libgmock-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg bsdutils
  fonts-dejavu-core xvfb xauth openbox xdotool x11-utils wmctrl xclip imagemagick
  qttranslations5-l10n qt5-gtk-platformtheme dpkg-dev lintian desktop-file-utils appstream
  qtwayland5 sway wtype grim jq locales-all"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
fi
