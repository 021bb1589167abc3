#!/usr/bin/env bash
# Builds the packages from the configured tree and checks them as Debian and the desktops would.
# usage: package_deb_test.sh CPACK-CONFIG OUT-FOLDER VERSION
set -euo pipefail
config="$1" out="$2" version="$3"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$out"
mkdir -p "$out"
cpack --config "$config" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    fail "cpack"
}
deb="$out/velmora_${version}-1_amd64.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$out")"

# --- control data: the libraries' packages come from dpkg-shlibdeps
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmora ] || fail "Package: $(field Package)"
[ "$(field Version)" = "${version}-1" ] || fail "Version: $(field Version)"
depends="$(field Depends)"
for needed in libc6 libstdc++6 libtorrent-rasterbar2.0 libssl3 libsqlite3-0 libmaxminddb0; do
    [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
        fail "Depends lacks $needed: $depends"
done
recommends="$(field Recommends)"
for wanted in velmora-country-data sound-theme-freedesktop; do
    [[ "$recommends" == *"$wanted"* ]] || fail "Recommends lacks $wanted: $recommends"
done
[ -n "$(field Description | sed -n 2p)" ] || fail "no long description"
echo "Depends: $depends"
echo "Recommends: $recommends"
echo "size: $(stat -c %s "$deb") bytes, Installed-Size: $(field Installed-Size) KiB"

# --- the file list: every file is one we meant, and none is missing
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort >"$out/files"
with_shell=
if dpkg-deb -f "$deb" Depends | grep -q libwebkit2gtk; then with_shell=usr/bin/velmora-shell; fi
{
    echo usr/bin/velmora
    [ -z "$with_shell" ] || echo "$with_shell"
    echo usr/share/applications/velmora.desktop
    echo usr/share/doc/velmora/changelog.Debian.gz
    echo usr/share/doc/velmora/copyright
    for size in 48 64 128 256; do echo "usr/share/icons/hicolor/${size}x${size}/apps/velmora.png"; done
    echo usr/share/icons/hicolor/scalable/apps/velmora.svg
    echo usr/share/man/man1/velmora-shell.1.gz
    echo usr/share/man/man1/velmora.1.gz
    echo usr/share/metainfo/org.velmora.Velmora.metainfo.xml
    echo usr/share/mime/packages/velmora-vtr.xml
} | sort >"$out/expected"
diff -u "$out/expected" "$out/files" || fail "the package's files differ from the list above"

root="$out/root"
dpkg -x "$deb" "$root"
# a themed icon is found by its folder's size: each PNG must be as large as its folder says
for size in 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/velmora.png"
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$w $h" = "$size $size" ] || fail "$png is ${w}x$h"
done

# --- the validators
# errors fail (lintian's exit status); warnings and notes are shown
lintian --fail-on error --tag-display-limit 0 "$out"/*.deb >"$out/lintian.log" 2>&1 || {
    cat "$out/lintian.log" >&2
    fail "lintian"
}
cat "$out/lintian.log"
desktop-file-validate "$root/usr/share/applications/velmora.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.velmora.Velmora.metainfo.xml" ||
    fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
xmllint --noout "$root/usr/share/mime/packages/velmora-vtr.xml" 2>/dev/null ||
    ! command -v xmllint >/dev/null || fail "the MIME package is not XML"
if command -v man >/dev/null; then
    for page in velmora velmora-shell; do
        man --warnings -l -Tutf8 "$root/usr/share/man/man1/$page.1.gz" >/dev/null 2>"$out/man.log"
        [ ! -s "$out/man.log" ] || fail "man page $page: $(cat "$out/man.log")"
    done
fi

# --- the installed entry launches the installed program, with the launcher's actions
entry="$root/usr/share/applications/velmora.desktop"
grep -qx 'Exec=/usr/bin/velmora %u' "$entry" || fail "Exec: $(grep ^Exec= "$entry" | head -1)"
grep -qx 'Actions=pause-all;resume-all;stop-all;user-guide;' "$entry" || fail "Actions"
grep -qx 'MimeType=application/x-bittorrent;x-scheme-handler/magnet;application/x-vtr;' "$entry" ||
    fail "MimeType"
[ "$(grep -c '^Exec=/usr/bin/velmora --action=' "$entry")" = 4 ] || fail "the actions' Exec"

# --- the installed client answers
got="$("$root/usr/bin/velmora" --version)"
[ "$got" = "velmora $version" ] || fail "--version: $got"
help="$("$root/usr/bin/velmora" --help)"
[[ "$help" == Usage:\ velmora* && "$help" == *--version* && "$help" == *--action=* ]] ||
    fail "--help: $help"
echo "package_deb: ok"
