#!/usr/bin/env bash
# Installs the Debian packages that Tessmir's build and tools need, skipping
# those already there; with --tests, also the programs that only the tests
# talk to. Runs apt-get through sudo when not root.
#   bash tools/setup.sh [--tests]
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libqt6opengl6-dev qt6-webengine-dev libjpeg62-turbo-dev
    libgsf-1-dev
    libdeflate-dev
    fonts-noto-cjk qt6-translations-l10n
    xvfb xauth xdotool openbox x11-utils xdg-utils libfile-mimeinfo-perl shared-mime-info
    # The benchmarks' session bus, as a desktop has one.
    dbus-daemon
    appstream desktop-file-utils dpkg-dev lintian
    libbenchmark-dev clang-14 libclang-rt-14-dev
    libxcb-damage0-dev libfontconfig-dev
    # The watch on the display connection, for long work outside the event loop.
    libxcb1-dev
    # Chinese as a user meets it: the zh_CN locale (made below) and the man pages.
    locales man-db perl
    # The face library: Qt's platform interface (the X clipboard's time).
    qt6-base-private-dev
    # The main window's caption face, cut at build time (tools/captionface).
    python3-fonttools
    # The face library's pinyin (ICU's Han-Latin transliteration) and the
    # quick picker's paste key (XTest), its notice's watch on the next key
    # (XInput) and the characters of keys that start a search (xkbcommon).
    libicu-dev libxtst-dev libxi-dev libxkbcommon-dev
)
if [ "${1:-}" = --tests ]; then
    packages+=(
        # The chat programs' test (tst_chatprograms): the real programs, a
        # local XMPP server, private session buses, and strace as Psi's log
        # and as the record of where the programs write.
        pidgin psi prosody dbus-daemon strace
        # Screen readers' view of the windows (AT-SPI on a session bus).
        dbus at-spi2-core python3-pyatspi
        # A certificate authority of the tests' own.
        openssl libnss3-tools
        # What the face library's desktop test drives it with.
        xclip pcmanfm
        # Input methods that type Chinese into the library's search.
        fcitx5 fcitx5-chinese-addons fcitx5-frontend-qt6 fcitx5-pinyin ibus ibus-libpinyin
        # Where the quick picker pastes: a page in a real browser, a terminal.
        chromium firefox-esr xterm
        # The desktops' own keybindings the picker's key is set through.
        xfconf xfce4-settings libglib2.0-bin dconf-cli gnome-settings-daemon-common gsettings-desktop-schemas
        # A stand-in for Plasma's shortcut daemon on the test's own bus.
        python3-gi
        # A Wayland desktop the library's clipboard is tried on: a headless
        # compositor with its XWayland, its clipboard tools and keyboard.
        sway xwayland wl-clipboard wtype qt6-wayland util-linux
    )
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if ((${#missing[@]})); then
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The Chinese locale that the tests and check-install.sh run under.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    "${sudo[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
