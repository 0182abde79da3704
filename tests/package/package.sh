#!/bin/bash
# The Debian package as a user gets it: made by CPack, checked with lintian, unpacked into a root in
# the build tree, its menu entry and metadata validated, its velmora-export run. The unpacked program
# is started on a desktop by the scenario "packaged" (tests/e2e/viewer.sh), which runs after this
# check on the root it leaves: only that scenario needs one of the shared desktops.
# Usage: package.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d /tmp/velmora-package.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "== make the package"
(cd "$WORK" && cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1) ||
    { cat "$WORK/cpack.log"; fail "cpack"; }
deb=$(ls "$WORK"/out/velmora_*_amd64.deb)
echo "package $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Section
size=$(stat -c %s "$deb")
echo "package size $size bytes"
[ "$size" -lt 3145728 ] || fail "the package weighs $size bytes, more than 3 MiB"

# The long description: every line one space in, and it says no copy keeps subtitles.
description=$(dpkg-deb -f "$deb" Description)
echo "$description" | tail -n +2 | grep -qv '^ [^ ]' && fail "the description's lines are not all indented by one space"
echo "$description" | grep -q '(tags, subtitles, other cameras)' || fail "the description does not say subtitles are left out"

echo "== lintian"
lintian --tag-display-limit 0 "$deb" >"$WORK/lintian.log" 2>&1 || true
cat "$WORK/lintian.log"
if grep -q "^E:" "$WORK/lintian.log"; then fail "lintian reports errors"; fi

echo "== unpack and validate the desktop files"
ROOT="$BUILD/tests/package/root"
rm -rf "$ROOT"
dpkg-deb -x "$deb" "$ROOT"
for f in usr/bin/velmora usr/bin/velmora-export usr/bin/velmora-copias usr/share/man/man1/velmora-export.1.gz \
         usr/share/man/man1/velmora-copias.1.gz usr/share/applications/org.velmora.Velmora.desktop \
         usr/share/applications/org.velmora.Velmora.Copias.desktop usr/share/metainfo/org.velmora.Velmora.Copias.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/org.velmora.Velmora.svg \
         usr/share/metainfo/org.velmora.Velmora.metainfo.xml usr/share/velmora/muestra-caras.avi \
         usr/share/velmora/yunet-120x160.onnx usr/share/velmora/LICENSE.yunet \
         usr/share/doc/velmora/copyright usr/share/man/man1/velmora.1.gz; do
    [ -e "$ROOT/$f" ] || fail "$f is not in the package"
done
for id in org.velmora.Velmora org.velmora.Velmora.Copias; do
    desktop-file-validate "$ROOT/usr/share/applications/$id.desktop" || fail "desktop-file-validate $id"
    appstreamcli validate --no-net "$ROOT/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate $id"
done
grep -q "^Exec=velmora$" "$ROOT/usr/share/applications/org.velmora.Velmora.desktop" || fail "Exec line"
# The file manager offers the copies window under "Open with" for video files, and starts it with them.
copies_entry="$ROOT/usr/share/applications/org.velmora.Velmora.Copias.desktop"
grep -q "^Exec=velmora-copias %F$" "$copies_entry" || fail "the copies window's Exec line"
grep -q "^MimeType=.*video/mp4;.*video/x-matroska;" "$copies_entry" || fail "the copies window's video types"
"$ROOT/usr/bin/velmora-copias" --version || fail "velmora-copias --version"

echo "== the unpacked velmora-export makes a masked copy of the packaged sample"
"$ROOT/usr/bin/velmora-export" --version
# The face model is found where the package puts it: the summary counts its faces.
"$ROOT/usr/bin/velmora-export" -o "$WORK/copia.avi" "$ROOT/usr/share/velmora/muestra-caras.avi" 2>"$WORK/summary.txt" ||
    fail "velmora-export: $(cat "$WORK/summary.txt")"
frames_in=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
    "$ROOT/usr/share/velmora/muestra-caras.avi")
frames_out=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
    "$WORK/copia.avi")
echo "sample: $frames_in frames, copy: $frames_out frames"
grep -q " por el modelo" "$WORK/summary.txt" || fail "the packaged copy names no face of the model: $(cat "$WORK/summary.txt")"
[ "$frames_in" = "$frames_out" ] || fail "the copy has $frames_out frames, not $frames_in"
echo "the package passed its checks"
