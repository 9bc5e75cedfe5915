#!/bin/bash
# Packs an executable into the Entware package of Pelmora:
#
#   scripts/pack-ipk.sh EXECUTABLE OUTDIR [--release N]
#
# writes OUTDIR/pelmora_VERSION-RELEASE_aarch64-3.10.ipk and prints its path. VERSION and
# RELEASE come from the file VERSION; --release N packs the same files as release N (a rebuilt
# package that upgrades an installed one). The executable is taken as it is: opkg never looks
# inside it, so a test may pack one built for this machine.
#
# The package is what Entware's opkg reads: a gzipped tar of ./debian-binary, ./data.tar.gz and
# ./control.tar.gz. Every member has root as its owner, fixed modes whatever the umask, names
# in order and one time stamp (SOURCE_DATE_EPOCH, else the time of the last commit, else 0),
# so the same input gives the same bytes.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# Entware's architecture name for 64-bit ARM routers.
IPK_ARCH=aarch64-3.10

die() {
  echo "pack-ipk: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 EXECUTABLE OUTDIR [--release N]" >&2
  exit 2
}

(($# == 2 || $# == 4)) || usage
executable=$1 outdir=$2 release=
if (($# == 4)); then
  [[ $3 == --release ]] || usage
  release=$4
  [[ $release =~ ^[1-9][0-9]*$ ]] || die "--release '$release' is not a positive whole number"
fi
[[ -f $executable && -x $executable ]] || die "$executable is not an executable file"

version_line=$(head -n 1 "$ROOT/VERSION" 2>/dev/null) || die "cannot read $ROOT/VERSION"
[[ $version_line =~ ^([0-9]+\.[0-9]+\.[0-9]+)-([0-9]+)$ ]] ||
  die "$ROOT/VERSION: '$version_line' is not VERSION-RELEASE such as 0.1.0-2"
version=${BASH_REMATCH[1]}-${release:-${BASH_REMATCH[2]}}

packaging=$ROOT/packaging
for file in control conffiles S99pelmora pid-file.sh pelmora.conf netfilter-hook.sh; do
  [[ -f $packaging/$file ]] || die "$packaging/$file is missing"
done

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || true)}
epoch=${epoch:-0}
[[ $epoch =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH '$epoch' is not a number of seconds"

mkdir -p "$outdir" || die "cannot create $outdir"
stage=$(mktemp -d "$outdir/.pack-ipk.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Staged with explicit modes: install -m does not depend on the umask (the directories it
# makes on the way do: they get 0755 below).
put() {
  local mode=$1 from=$2 to=$stage/$3
  install -d -m 0755 "${to%/*}"
  install -m "$mode" "$from" "$to"
}
data=data
put 0755 "$executable" "$data/opt/sbin/pelmora"
put 0755 "$packaging/S99pelmora" "$data/opt/etc/init.d/S99pelmora"
put 0644 "$packaging/pid-file.sh" "$data/opt/lib/pelmora/pid-file.sh"
put 0644 "$packaging/pelmora.conf" "$data/opt/etc/pelmora.conf"
put 0755 "$packaging/netfilter-hook.sh" "$data/opt/etc/ndm/netfilter.d/100-pelmora.sh"

# opkg checks the free space against Installed-Size, read as bytes (libopkg/opkg_install.c).
installed_size=$(find "$stage/$data" -type f -printf '%s\n' | awk '{ total += $1 } END { print total + 0 }')

install -d -m 0755 "$stage/control"
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$IPK_ARCH/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  "$packaging/control" >"$stage/control/control"
chmod 0644 "$stage/control/control"
if grep -q '@[A-Z_]*@' "$stage/control/control"; then
  die "$packaging/control: a placeholder is left: $(grep '@[A-Z_]*@' "$stage/control/control")"
fi
put 0644 "$packaging/conffiles" control/conffiles
for script in preinst postinst prerm postrm; do
  if [[ -f $packaging/$script ]]; then put 0755 "$packaging/$script" "control/$script"; fi
done
find "$stage/$data" "$stage/control" -type d -exec chmod 0755 {} +

printf '2.0\n' >"$stage/debian-binary"
chmod 0644 "$stage/debian-binary"

tar_fixed() {
  tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" "$@"
}
tar_fixed -C "$stage/control" -cf - . | gzip -9n >"$stage/control.tar.gz"
tar_fixed -C "$stage/$data" -cf - . | gzip -9n >"$stage/data.tar.gz"
chmod 0644 "$stage/control.tar.gz" "$stage/data.tar.gz"

ipk=$outdir/pelmora_${version}_${IPK_ARCH}.ipk
# The members in the order of Entware's ipkg-build; written beside the target first, so that a
# failed run never leaves a half-written package under the package's name.
(cd "$stage" && tar_fixed -cf - ./debian-binary ./data.tar.gz ./control.tar.gz) | gzip -9n >"$stage/package.ipk"
chmod 0644 "$stage/package.ipk"
mv "$stage/package.ipk" "$ipk"
echo "$ipk"
