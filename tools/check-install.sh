#!/usr/bin/env bash
# Installs a built tree into a staging folder and checks it: everything lands
# where the desktop looks for it, every icon is square at its size and has an
# alpha channel, the menu entries, the pack types and the software centre's
# description validate, names are Chinese by default, the manual pages show
# without troff warnings. Then builds the Debian package and checks it with
# lintian (any error or warning fails), its list of dependencies, and what
# AppStream reads from it under a Chinese locale.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
cd "$stage/usr"
status=0
fail() {
    echo "$1"
    status=1
}
expect() {
    [ -f "$1" ] || fail "missing from the install: /usr/$1"
}
module=$(find lib -name libtessmir_webengine.so)
[ -n "$module" ] || fail "missing from the install: the browser module"
for file in bin/tessmir bin/tessmir-import \
        share/applications/org.tessmir.Tessmir.desktop share/applications/org.tessmir.Tessmir.Import.desktop \
        share/mime/packages/org.tessmir.Tessmir.xml share/metainfo/org.tessmir.Tessmir.metainfo.xml \
        share/man/man1/tessmir.1.gz share/man/man1/tessmir-import.1.gz \
        share/man/zh_CN/man1/tessmir.1.gz share/man/zh_CN/man1/tessmir-import.1.gz \
        share/doc/tessmir/copyright share/doc/tessmir/changelog.gz; do
    expect "$file"
done
for side in 16 22 24 32 48 64 128 256 512; do
    for icon in share/icons/hicolor/${side}x${side}/apps/tessmir.png \
            share/icons/hicolor/${side}x${side}/mimetypes/application-vnd.tessmir.face-package.png \
            share/icons/hicolor/${side}x${side}/mimetypes/application-vnd.tessmir.face-collection.png; do
        expect "$icon"
    done
done
# Every PNG installed: a PNG's width and height are the big-endian words at
# bytes 16 and 20, its colour type the byte at 25 (4 and 6 carry alpha); a
# palette picture may carry alpha in a tRNS chunk.
while IFS= read -r icon; do
    read -r width height type < <(od -An -tu1 -j16 -N10 "$icon" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8, $10}')
    side=$(basename "$(dirname "$(dirname "$icon")")")
    [ "$side" = "${width}x${height}" ] || fail "$icon is ${width}x${height}"
    if [ "$type" != 4 ] && [ "$type" != 6 ] && ! grep -q tRNS "$icon"; then
        fail "$icon has no alpha channel"
    fi
done < <(find share -name '*.png')
desktop-file-validate share/applications/org.tessmir.Tessmir.desktop
desktop-file-validate share/applications/org.tessmir.Tessmir.Import.desktop
# The face library's menu entry.
expect share/applications/org.tessmir.Tessmir.Library.desktop
desktop-file-validate share/applications/org.tessmir.Tessmir.Library.desktop
# The pack types must build into a MIME database that names them.
mime=$(mktemp -d)
mkdir "$mime/packages"
cp share/mime/packages/org.tessmir.Tessmir.xml "$mime/packages/"
update-mime-database "$mime"
grep -q '^application/vnd.tessmir.face-package$' "$mime/types" || fail "no face-package type"
grep -q '^application/vnd.tessmir.face-collection$' "$mime/types" || fail "no face-collection type"
# Names are Chinese whatever the locale, English only a translation: the
# untranslated name of each type and entry has Chinese in it.
for type in face-package face-collection; do
    grep -q '<comment>Tessmir 表情' "$mime/application/vnd.tessmir.$type.xml" ||
        fail "the $type type is not named in Chinese by default"
done
for entry in share/applications/*.desktop; do
    for key in Name GenericName Comment; do
        value=$(sed -n "s/^$key=//p" "$entry")
        if [ -n "$value" ] && [ "$value" != Tessmir ] && ! grep -qP '\p{Han}' <<<"$value"; then
            fail "$entry: $key is not Chinese: $value"
        fi
    done
done
rm -rf "$mime"
# The manual pages, English and Chinese, as man shows them: no troff warning
# (a line it cannot break or adjust) at a wide or a narrow terminal.
for page in share/man/man1/*.1.gz share/man/zh_CN/man1/*.1.gz; do
    for width in 80 50; do
        warnings=$(LANG=zh_CN.UTF-8 MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man --warnings, $width columns, /usr/$page: $warnings"
    done
done
# Pedantic too. The one pedantic note kept is the component id's upper-case
# letter (org.tessmir.Tessmir): the id is also the menu entry's name and the
# name the windows give the desktop, and stays as it is.
appstreamcli validate --no-net --pedantic share/metainfo/org.tessmir.Tessmir.metainfo.xml |
    tee "$stage/appstream.txt"
if grep -E '^[EW]:' "$stage/appstream.txt" | grep -qv 'cid-contains-uppercase-letter'; then
    fail "the AppStream description has errors or warnings"
fi
cd - >/dev/null
[ "$status" -eq 0 ] || exit 1
echo "The install layout is complete."

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tessmir_*.deb)
dpkg-deb -I "$deb" | sed -n '/Depends:/p;/Recommends:/p'
for package in libqt6webenginewidgets6 libdeflate0 qt6-translations-l10n hicolor-icon-theme xdg-utils shared-mime-info; do
    dpkg-deb -f "$deb" Depends | grep -q "$package" || { echo "$deb does not depend on $package"; exit 1; }
done
dpkg-deb -f "$deb" Recommends | grep -q qt6-wayland || { echo "$deb does not recommend qt6-wayland"; exit 1; }
# What a software centre shows a Chinese user, read by Debian's AppStream
# library from the package as installed: its metainfo in place of the
# system's, in a mount namespace of its own, with a cache of its own.
installed=$(mktemp -d)
dpkg-deb -x "$deb" "$installed/root"
mkdir "$installed/cache"
unshare=(unshare --mount)
[ "$(id -u)" -eq 0 ] || unshare+=(--map-root-user)
summary=$("${unshare[@]}" sh -c 'mount --bind "$1/root/usr/share/metainfo" /usr/share/metainfo &&
        mount --bind "$1/cache" /var/cache/swcatalog &&
        LANG=zh_CN.UTF-8 XDG_CACHE_HOME="$1/cache" appstreamcli get --no-cache org.tessmir.Tessmir' sh "$installed")
rm -rf "$installed"
echo "$summary"
grep -q ': 爱情表情包，一键导入聊天软件$' <<<"$summary" ||
    { echo "appstreamcli does not find the Chinese summary under LANG=zh_CN.UTF-8"; exit 1; }
# Errors and warnings fail; the info tags left are explained in the README.
# Its scratch files go with the stage: it leaves one in the temporary folder.
TMPDIR=$stage lintian --fail-on error,warning "$deb"
echo "Built $deb; lintian finds no error or warning."
