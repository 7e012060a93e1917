#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the binary package from a source package, as a build daemon would, and
# checks it with the lintian and hardening-check of the release it runs on: the
# host's, or a clean root's under scripts/package --suite. Run, not sourced:
#   binary-package.sh DSC LINTIAN_TAGS_TO_SUPPRESS
# Builds in DSC's directory, where the .deb, .changes and .buildinfo land. A
# non-root account "builder", when it exists, builds and runs lintian.
set -euo pipefail
dsc=$(realpath "$1")
suppressed_tags=$(realpath "$2")
out=$(dirname "$dsc")
cd "$out"

name=$(basename "$dsc" .dsc)
version=${name#greeter-nm-helper_}
arch=$(dpkg --print-architecture)
source_dir=$out/unpacked/greeter-nm-helper-${version%-*}
rm -rf "$out/unpacked"
mkdir -p "$out/unpacked"
as_builder=()
# Lintian unpacks and parses what it is given: it runs as an account that may
# only read it, never as root.
as_reader=()
if id builder >/dev/null 2>&1; then
    chown builder: "$out" "$out/unpacked"
    as_builder=(runuser -u builder --)
    as_reader=("${as_builder[@]}")
elif [ "$(id -u)" -eq 0 ]; then
    as_reader=(runuser -u nobody --)
fi
"${as_builder[@]}" dpkg-source -x "$dsc" "$source_dir"
(cd "$source_dir" && "${as_builder[@]}" dpkg-buildpackage -us -uc -b)
# The .changes names the -dbgsym package beside it.
mv -t "$out" "$out/unpacked/"*_"$arch".{deb,changes,buildinfo}

deb=$out/${name}_$arch.deb
[ -f "$deb" ] || { echo "no package at $deb" >&2; exit 1; }

# Pedantic: every tag shown; any that is neither an override with its reason in
# debian/ nor a tag of this release's list with its reason fails the build.
"${as_reader[@]}" lintian --pedantic --info --display-info --fail-on error,warning,info,pedantic \
    --suppress-tags-from-file "$suppressed_tags" \
    "$dsc" "$out/${name}_source.changes" "$out/${name}_$arch.changes" "$deb"

unpacked_deb=$out/unpacked/deb
dpkg-deb -x "$deb" "$unpacked_deb"
hardening_options=()
if [ "$arch" = amd64 ]; then
    # The linker marks a program as built for control-flow protection only when
    # every object in it is, and the C library's start files (crti.o, Scrt1.o)
    # are not, on bookworm, trixie and sid alike: no program there carries the
    # mark. Every object the build compiled must carry it instead.
    hardening_options+=(--nocfprotection)
    unmarked=$(find "$source_dir/obj-"* -name '*.o' -exec sh -c \
        'readelf -n "$1" | grep -q "x86 feature: IBT, SHSTK" || echo "$1"' sh {} \;)
    [ -z "$unmarked" ] || {
        echo "Built without control-flow protection:" >&2
        echo "$unmarked" >&2
        exit 1
    }
fi
# Branch protection is AArch64's, which later hardening-checks ask of every
# architecture.
if [ "$arch" != arm64 ] && grep -q nobranchprotection "$(command -v hardening-check)"; then
    hardening_options+=(--nobranchprotection)
fi
hardening-check "${hardening_options[@]}" "$unpacked_deb/usr/libexec/greeter-nm-helper"

# Each compile flag once: dpkg-buildflags and debian/rules must not both set one.
build_log=$(find "$source_dir/obj-"* -name flags.make -path '*greeter-nm-helper.dir*' | head -n 1)
for flag in -fstack-clash-protection -fcf-protection -fstack-protector-strong -D_FORTIFY_SOURCE=2 \
    -D_FORTIFY_SOURCE=3; do
    count=$(grep '^CXX_FLAGS' "$build_log" | tr ' ' '\n' | grep -c -- "^$flag\(=.*\)\?$" || true)
    [ "$count" -le 1 ] || { echo "$flag is passed $count times" >&2; exit 1; }
done

unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd)
expected=$( (cat <<FILES
.$unit_dir/greeter-nm-helper.service
./usr/lib/tmpfiles.d/greeter-nm-helper.conf
./usr/libexec/greeter-nm-helper
./usr/share/dbus-1/interfaces/org.greeter.NetworkMenu1.xml
./usr/share/dbus-1/interfaces/org.greeter.nm.xml
./usr/share/dbus-1/system-services/org.greeter.nm.service
./usr/share/dbus-1/system.d/org.greeter.nm.conf
./usr/share/doc/greeter-nm-helper/changelog.Debian.gz
./usr/share/doc/greeter-nm-helper/changelog.gz
./usr/share/doc/greeter-nm-helper/copyright
./usr/share/lintian/overrides/greeter-nm-helper
./usr/share/man/man8/greeter-nm-helper.8.gz
FILES
) | sort)
# Files only, in the form dpkg-deb prints their paths.
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "The package's files differ from the expected list:" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
fi

# The maintainer scripts: never a start, and exactly one stop, on removal.
control=$out/unpacked/control
dpkg-deb -e "$deb" "$control"
scripts=$(for script in preinst postinst prerm postrm; do
    [ ! -e "$control/$script" ] || printf '%s ' "$script"
done)
if grep -Eqs 'deb-systemd-invoke (start|restart)|systemctl.* start' "$control/postinst"; then
    echo "postinst starts the service" >&2
    exit 1
fi
stops=$(grep -cs 'deb-systemd-invoke stop .*greeter-nm-helper.service' "$control/prerm" || true)
[ "$stops" = 1 ] || { echo "prerm stops the service $stops times, not once" >&2; exit 1; }
grep -qs '"$1" = remove' "$control/prerm" || { echo "prerm does not stop on removal" >&2; exit 1; }
echo "Maintainer scripts: ${scripts% }; one stop, on removal; no start"
rm -rf "$out/unpacked"
echo "Built and checked $dsc and $deb"
