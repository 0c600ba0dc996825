#!/usr/bin/env bash
# Runs the README's recipes on the sample, taken from the README itself so
# that they cannot drift from what works: find X from a script, repair the
# damaged copy with dd, verify the repair.
#
#   readme_recipes_test.sh TAILSEEK README SAMPLES_DIR
#
# A recipe is the ```sh block that follows a line
# "<!-- readme-test: NAME -->" in the README. The blocks run under sh
# (POSIX), as a user's shell would, with `tailseek` on the PATH and the names
# they use: intact.bin, the intact file, and damaged.bin, its copy zeroed
# from 0x300 (CRC-32 ed0e06f6).
set -euo pipefail

if (($# != 3)); then
  echo "usage: $0 TAILSEEK README SAMPLES_DIR" >&2
  exit 2
fi
tailseek=$(realpath "$1")
readme=$(realpath "$2")
original=$(realpath "$3/notes.txt")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The verify recipe takes the CRC-32 with `crc32`: without it that recipe
# can't be checked, which is a failure, not a pass.
command -v crc32 >/dev/null ||
  fail "crc32 is not installed (Debian package libarchive-zip-perl)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$tailseek" "$work/bin/tailseek"
export PATH=$work/bin:$PATH

# recipe NAME: the lines of the block after NAME's marker, or a failure when
# the README has no such block or it is empty.
recipe() {
  local text
  text=$(awk -v marker="<!-- readme-test: $1 -->" '
    $0 == marker { armed = 1; next }
    armed && !inside && /^```/ { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }
  ' "$readme")
  [[ -n $text ]] || fail "README.md has no \"readme-test: $1\" block"
  printf '%s\n' "$text"
}
for name in find repair-dd verify; do
  recipe "$name" >"$work/$name.sh"
done

cd "$work"
cp "$original" intact.bin
size=$(stat -c %s intact.bin)
{
  head -c 768 intact.bin
  head -c $((size - 768)) /dev/zero
} >damaged.bin

# Find: the block must leave x at the cut, in hex as tailseek prints it.
x=$(sh -e -c '. ./find.sh >/dev/null; printf %s "$x"')
[[ $x == 300 ]] || fail "the find recipe set x to '$x', not 300"

# Verify must tell a damaged copy from a repaired one.
if sh -e ./verify.sh >/dev/null 2>&1; then
  fail "the verify recipe passes on the still damaged copy"
fi

# Repair, with the x that the find recipe sets, then verify.
sh -e -c '. ./find.sh && . ./repair-dd.sh' || fail "the find and repair recipes failed"
verdict=$(sh -e ./verify.sh) || fail "the verify recipe fails on the repaired copy"
[[ $verdict == repaired ]] || fail "the verify recipe printed '$verdict', not 'repaired'"

# Byte for byte against the sample in the source tree: a recipe that wrote
# over intact.bin instead would still pass the verify recipe.
cmp "$original" damaged.bin || fail "the repaired copy differs from the original"
cmp "$original" intact.bin || fail "the recipes changed the intact file"
echo "README recipes: find, repair with dd and verify all work on the sample"
