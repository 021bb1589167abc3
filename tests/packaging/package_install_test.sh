#!/usr/bin/env bash
# Installs the package into a scratch root with dpkg, upgrades an older build to it and removes
# it: the user's data folder must come through every step unchanged. Needs root (dpkg sets the
# files' owners); 77 skips otherwise.
# usage: package_install_test.sh OUT-FOLDER VERSION
set -euo pipefail
out="$1" version="$2"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
if [ "$(id -u)" != 0 ]; then
    echo "package_install: skipped, dpkg needs root"
    exit 77
fi
export PATH="/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:$PATH"
deb="$out/velmora_${version}-1_amd64.deb"
[ -f "$deb" ] || fail "no $deb (package_deb makes it)"

work="$out/install"
rm -rf "$work"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-depends "$@" >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }; }
installed_version() {
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' velmora 2>/dev/null ||
        true
}

# an older build: the same files under a lower version
dpkg-deb -R "$deb" "$work/older"
sed -i "s/^Version: .*/Version: 2.0.0.0-1/" "$work/older/DEBIAN/control"
dpkg-deb -b "$work/older" "$work/velmora_older.deb" >/dev/null

# the user's torrents and settings, as the client keeps them
data="$root/home/user/.local/share/Velmora BitTorrent Client x64"
mkdir -p "$data/VTR" "$data/Log"
printf 'd4:infod4:name3:abcee' >"$data/VTR/0123456789abcdef0123456789abcdef01234567.vtr"
printf '<settings><bind_port>6881</bind_port></settings>\n' >"$data/advanced-client-settings.xml"
printf 'SQLite format 3\0' >"$data/settings.db"
printf 'started\n' >"$data/Log/velmora.log"
snapshot() { (cd "$root/home" && find . -printf '%p %s %m\n' | sort && find . -type f -exec md5sum {} + | sort); }
before="$(snapshot)"
check_data() { [ "$(snapshot)" = "$before" ] || fail "the user's data changed after $1"; }

dpkg_root -i "$work/velmora_older.deb"
[ "$(installed_version)" = "install ok installed 2.0.0.0-1" ] || fail "older: $(installed_version)"
check_data "installing the older build"

dpkg_root -i "$deb"
[ "$(installed_version)" = "install ok installed ${version}-1" ] || fail "upgrade: $(installed_version)"
[ "$("$root/usr/bin/velmora" --version)" = "velmora $version" ] || fail "the upgraded client"
check_data "the upgrade"

dpkg_root -r velmora
[ ! -e "$root/usr/bin/velmora" ] || fail "removing left the program"
[ ! -e "$root/usr/share/applications/velmora.desktop" ] || fail "removing left the entry"
check_data "removing the package"
dpkg_root -P velmora
check_data "purging the package"
echo "package_install: ok"
