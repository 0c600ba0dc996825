#!/usr/bin/env bash
# A new user's first command, on a machine that has nothing yet: makes a
# minimal Debian 12 root (debootstrap minbase), installs there exactly the
# prerequisites the README's "Try it" section names, runs its build-and-run
# command verbatim on a copy of the sources, and expects the sample's match.
# The root lives in a temporary folder, removed at the end.
# DEBIAN_MIRROR picks another mirror than debootstrap's default.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage fresh_debian

ensure_packages debootstrap debian-archive-keyring util-linux

# The "Try it" section's two command lines: the prerequisites, then the run.
mapfile -t commands < <(awk '/^## /{inside = ($0 == "## Try it")} inside && /^    [^ ]/{sub(/^    /, ""); print}' README.md)
if ((${#commands[@]} != 2)) || [[ ${commands[0]} != "apt-get install "* ]]; then
  echo "README.md: \"## Try it\" should hold two commands, \`apt-get install ...\` then the run;" \
    "found: ${commands[*]:-none}" >&2
  exit 1
fi
prerequisites=${commands[0]}
run=${commands[1]}

work=$(mktemp -d "${TMPDIR:-/tmp}/fresh-debian.XXXXXX")
root=$work/root
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" || umount -l "${mounted[i]}" || true
  done
  # Never delete through a mount that is still there (the host's /dev).
  if findmnt -rn -o TARGET | grep -q "^$root"; then
    echo "fresh_debian: $root still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
on_exit cleanup

echo "debootstrap: minimal Debian 12 in $root"
debootstrap --variant=minbase bookworm "$root" ${DEBIAN_MIRROR:+"$DEBIAN_MIRROR"} >"$work/debootstrap.log" 2>&1 || {
  tail -n 20 "$work/debootstrap.log"
  exit 1
}
lap "debootstrap:"

for target in proc dev dev/pts; do
  case $target in
    proc) mount -t proc proc "$root/proc" ;;
    *) mount --bind "/$target" "$root/$target" ;;
  esac
  mounted+=("$root/$target")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The README's line runs as written: apt-get is told to answer yes by its
# configuration, not by an added option.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90assume-yes"

mkdir -p "$root/root/tailseek"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$root/root/tailseek"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 /bin/bash -c "$1"
}
echo "in the fresh root: apt-get update && $prerequisites"
in_root "apt-get update -qq && $prerequisites" >"$work/install.log" 2>&1 || {
  tail -n 20 "$work/install.log"
  exit 1
}
lap "prerequisites:"

echo "in the fresh root: $run"
output=$(in_root "cd /root/tailseek && $run" 2>&1) || {
  echo "$output"
  echo "the README's run command failed on a fresh Debian 12" >&2
  exit 1
}
lap "the README's run command:"
grep -qx 'zeroed from 300' <<<"$output" || {
  echo "$output"
  echo "the README's run command did not print \`zeroed from 300\`" >&2
  exit 1
}
# No GoogleTest there: the tests are left out with a note, not an error.
grep -q 'GoogleTest not found: tests not built' <<<"$output" || {
  echo "$output"
  echo "configuring without GoogleTest did not say that the tests are left out" >&2
  exit 1
}
echo "fresh Debian 12: the README's run command printed \`zeroed from 300\`"
