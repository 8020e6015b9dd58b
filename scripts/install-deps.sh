#!/usr/bin/env bash
# Installs every Debian package the app, the local services and the tests need (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
    # build
    build-essential cmake pkg-config git ccache
    # the app: JUCE and what its modules link, the web host, the desktop services
    juce-modules-source libcurl4-gnutls-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libasound2-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libglib2.0-dev libplist-dev nettle-dev
    libdbusmenu-glib-dev liblilv-dev libatk-bridge2.0-dev libxml2-dev libarchive-dev
    # the inspect helper's system-call filter
    libseccomp-dev
    # xdg-open; bsdtar only for the tests' fixtures and the install benchmark's reference
    libarchive-tools xdg-utils
    # WebKit's sandbox of the page's web process
    bubblewrap xdg-dbus-proxy
    # the local services
    libcpp-httplib-dev libsqlite3-dev libsodium-dev nlohmann-json3-dev zlib1g-dev
    # fonts for the page
    fonts-inter fonts-inter-variable python3 python3-fonttools python3-brotli
    # tests: C++, a private X server and D-Bus session, a Secret Service, the page in Chromium
    libgtest-dev xvfb xauth x11-utils xdotool imagemagick dbus dbus-x11 gnome-keyring
    chromium nodejs
    # tests of the tray and the autostart entry: an XEmbed tray, GLib and libsecret from Python,
    # and X from Python to watch what becomes of the icon's window
    trayer python3-gi gir1.2-secret-1 python3-xlib
    # a real desktop for the window and tray tests: Xfce's window manager and panel (its systray
    # takes StatusNotifierItems), and what asks the window manager to close a window
    xfwm4 xfce4-panel wmctrl
    # a Wayland session for the window tests: weston's headless back end with Xwayland
    weston xwayland
    # another real tray host: waybar's tray under sway (wlroots' X11 back end, so on an Xvfb),
    # with Xwayland for the app and a font for waybar's menus
    sway waybar fonts-dejavu-core
    # what a screen reader reads the app through: the accessibility bus and its Python bindings
    at-spi2-core gir1.2-atspi-2.0
    # the package: validators of the desktop entry and AppStream data; a clean root for the .deb
    desktop-file-utils appstream dpkg-dev debootstrap
    # pelko's manual page checked and read (groff, man), its terminal given by script(1) and its
    # full-disk case by unshare(1)
    groff-base man-db bsdutils util-linux
    # fuzz targets: clang with libFuzzer, AddressSanitizer and UBSan
    clang libfuzzer-14-dev
    # benchmarks: the references beside the install pipeline
    curl
    # the host's-eye check's corpus: real LV2 bundles, judged by lilv and a real load
    fomp zam-plugins calf-plugins mda-lv2 x42-plugins swh-lv2 lv2-examples blop-lv2
    invada-studio-plugins-lv2 eq10q abgate guitarix-lv2 lsp-plugins-lv2 ir.lv2 rubberband-lv2
    so-synth-lv2
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# npm comes with the machine's Node.js; Debian's own npm package would fight it.
command -v npm >/dev/null || apt-get install -y -q --no-install-recommends npm
