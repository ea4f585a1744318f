#!/usr/bin/env bash
# Installs the Debian packages that Tessmir's build, tests and tools need,
# skipping those already there. Runs apt-get through sudo when not root.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libqt6opengl6-dev qt6-webengine-dev libjpeg62-turbo-dev
    libgsf-1-dev
    libdeflate-dev
    fonts-noto-cjk qt6-translations-l10n
    xvfb xauth xdotool openbox x11-utils xdg-utils libfile-mimeinfo-perl shared-mime-info
    appstream desktop-file-utils dpkg-dev lintian
    libbenchmark-dev clang-14 libclang-rt-14-dev
    libxcb-damage0-dev libfontconfig-dev
    # The watch on the display connection, for long work outside the event loop.
    libxcb1-dev
    # The chat programs' test (tst_chatprograms): the real programs, a local
    # XMPP server, private session buses, and strace as Psi's log.
    pidgin psi prosody dbus-daemon strace
    # The face library: Qt's platform interface (the X clipboard's time),
    # XCB, and what its tests drive it with.
    qt6-base-private-dev xclip pcmanfm python3-pyatspi at-spi2-core dbus
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
