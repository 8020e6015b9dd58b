#!/usr/bin/env bash
# Installs the .deb into a throw-away Debian 12 root (debootstrap, minbase) with dpkg/apt as a
# user would, then starts the installed app there with --background under Xvfb and waits until
# its page has loaded. Shows that the package's dependencies are complete on a clean system.
# Downloads a few hundred megabytes from the Debian mirror, so it runs beside the benchmarks and
# not in CTest (CTest's package_layout checks the package's contents and fields instead).
#
#   bash bench/deb_install_check.sh [path/to/pelko-hub_*.deb]   (as root; builds one with cpack if none given)
# MIRROR=… picks another Debian mirror; KEEP=1 keeps the root for a look inside.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-}
if [ -z "$deb" ]; then
    out=$(mktemp -d)
    (cd build && cpack -G DEB -B "$out" >/dev/null)
    deb=$(ls "$out"/pelko-hub_*.deb)
fi
root=$(mktemp -d /var/tmp/pelko-deb-root-XXXXXX)
cleanup() {
    for m in dev/shm dev/pts dev sys proc; do umountpoint=$root/$m; mountpoint -q "$umountpoint" && umount -l "$umountpoint"; done
    # --one-file-system: never into a mount that failed to come off.
    [ "${KEEP:-0}" = 1 ] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT

echo "== debootstrap (minbase bookworm) into $root"
debootstrap --variant=minbase bookworm "$root" "${MIRROR:-http://deb.debian.org/debian}" >/dev/null
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs shm "$root/dev/shm"

echo "== apt install ./$(basename "$deb") (its dependencies come from the mirror)"
cp "$deb" "$root/tmp/pelko-hub.deb"
chroot "$root" apt-get update -q >/dev/null
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    /tmp/pelko-hub.deb xvfb xauth >/dev/null
chroot "$root" dpkg -s pelko-hub | grep -E '^(Status|Version):'
chroot "$root" sh -c 'ls -l /usr/bin/pelko-hub /usr/libexec/pelko-hub/ /usr/share/applications/com.pelkoaudio.hub.desktop'

echo "== start: pelko-hub --background"
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/run PELKO_HUB_TRACE_LOAD=1 sh -c '
    mkdir -p /tmp/home /tmp/run && chmod 700 /tmp/run
    xvfb-run -a sh -c "
        pelko-hub --background 2>/tmp/app.log & app=\$!
        for i in \$(seq 1 120); do grep -q \"page loaded\" /tmp/app.log && break; sleep 0.5; done
        kill \$app; wait \$app 2>/dev/null
        cat /tmp/app.log
        grep -q \"page loaded\" /tmp/app.log"
' && echo "== OK: the package installs on a clean Debian 12 and the app starts from it"
