#!/usr/bin/env bash
# Installs a built tree into a staging folder, checks that everything lands
# where the desktop looks for it and that the menu entry and the software
# centre's description validate, then builds the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
cd "$stage/usr"
status=0
expect() {
    if [ ! -f "$1" ]; then
        echo "missing from the install: /usr/$1"
        status=1
    fi
}
expect bin/tessmir
expect bin/tessmir-import
expect lib/tessmir/libtessmir_webengine.so
expect share/applications/org.tessmir.Tessmir.desktop
expect share/applications/org.tessmir.Tessmir.Import.desktop
expect share/mime/packages/org.tessmir.Tessmir.xml
expect share/metainfo/org.tessmir.Tessmir.metainfo.xml
for side in 16 22 24 32 48 64 128 256 512; do
    for icon in share/icons/hicolor/${side}x${side}/apps/tessmir.png \
            share/icons/hicolor/${side}x${side}/mimetypes/application-vnd.tessmir.face-package.png \
            share/icons/hicolor/${side}x${side}/mimetypes/application-vnd.tessmir.face-collection.png; do
        expect "$icon"
        # A PNG's width and height are the big-endian words at bytes 16 and 20.
        size=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
        if [ "$size" != "${side}x${side}" ]; then
            echo "$icon is $size"
            status=1
        fi
    done
done
desktop-file-validate share/applications/org.tessmir.Tessmir.desktop
desktop-file-validate share/applications/org.tessmir.Tessmir.Import.desktop
# The pack types must build into a MIME database that names them.
mime=$(mktemp -d)
mkdir "$mime/packages"
cp share/mime/packages/org.tessmir.Tessmir.xml "$mime/packages/"
update-mime-database "$mime"
grep -q '^application/vnd.tessmir.face-package$' "$mime/types"
grep -q '^application/vnd.tessmir.face-collection$' "$mime/types"
rm -rf "$mime"
appstreamcli validate --no-net share/metainfo/org.tessmir.Tessmir.metainfo.xml
cd - >/dev/null
[ "$status" -eq 0 ]
echo "The install layout is complete."

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tessmir_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libqt6webenginewidgets6
echo "Built $deb"
