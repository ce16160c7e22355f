#!/bin/sh
# Downloads Debian's cloud kernel debug package with apt (about 280 MB, for
# a by-hand measurement of a kernel no one here wrote; nothing of it is
# committed) and leaves its vmlinux, stripped, in DIR (default
# build/debian-kernel): an ELF64 with a PVH note that both machines boot.
#   bench/debian_kernel.sh [DIR]
#   build/quorvel-vm DIR/vmlinux --cmdline "earlyprintk=ttyS0 console=ttyS0" ...
set -eu
dir=${1:-build/debian-kernel}
mkdir -p "$dir"
cd "$dir"
package=$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-cloud-amd64-dbg$' |
    cut -d' ' -f1 | sort -V | tail -n 1)
[ -n "$package" ] || { echo "no linux-image-6.1.0-*-cloud-amd64-dbg in apt's lists" >&2; exit 1; }
[ -f "$package.deb" ] || { apt-get download "$package" && mv "$package"_*.deb "$package.deb"; }
version=${package#linux-image-}
version=${version%-dbg}
dpkg --fsys-tarfile "$package.deb" | tar -x "./usr/lib/debug/boot/vmlinux-$version"
objcopy --strip-debug "usr/lib/debug/boot/vmlinux-$version" vmlinux
rm -rf usr
echo "$dir/vmlinux: $package"
