#!/usr/bin/env bash
# Runs a command of the project (the README's test command unless given) on a fresh Debian 12 root file system, as
# a newcomer's machine has it: debootstrap's minimal base with git and ca-certificates, nothing else installed, the
# committed state of this checkout cloned into root's home folder. Run it before a change that adds a package or a
# test server lands: what the packages list lacks shows here, not on a machine that has it from earlier work.
#   scripts/fresh-root.sh ['JOBS=4 ./scripts/test.sh']
# Needs root and about 25 GB. The first run keeps a tarball of the base root (FRESH_ROOT, default
# ${TMPDIR:-/tmp}/fresh-bookworm, with ".base.tar" added), so later runs start in a minute; the mirror is this
# machine's. The certificate authorities this machine added to its own (/usr/local/share/ca-certificates, as a
# network that inspects TLS asks of every machine on it) are added to the root's: without them the root could
# reach no registry over https where this machine can.
set -eu
src=$(git rev-parse --show-toplevel)
cmd=${1:-./scripts/test.sh}
root=${FRESH_ROOT:-${TMPDIR:-/tmp}/fresh-bookworm}
base="$root.base.tar"
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
[ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list)
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
if [ ! -f "$base" ]; then
    rm -rf "$root"
    mkdir -p "$root"
    debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" >"$root.log" 2>&1
    tar -C "$root" -cf "$base" .
fi
cleanup() { for m in dev/pts dev proc sys; do umount -l "$root/$m" 2>/dev/null || true; done; }
trap cleanup EXIT
cleanup
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
for authority in /usr/local/share/ca-certificates/*.crt; do
    [ -f "$authority" ] && cp "$authority" "$root/usr/local/share/ca-certificates/"
done
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
chroot "$root" update-ca-certificates >/dev/null
git clone -q "$src" "$root/root/project"
chroot "$root" /bin/bash -lc "cd /root/project && $cmd"
