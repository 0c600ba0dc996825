#!/usr/bin/env bash
# The documentation's own checks, cheap and build-free: the manual page passes
# mandoc's lint (which sees markup that groff lets pass), every picture the
# README shows exists and renders, and every relative link of the Markdown
# files (the README, CONTRIBUTING.md, docs/) reaches a file of the repository
# and its #anchor a heading. The README's recipes run with the other tests
# (tests/cli/readme_recipes_test.sh); groff's check of the manual page is in
# windows.sh, with the install.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
stage docs

ensure_packages mandoc librsvg2-bin python3 git

lint=$(mandoc -Tlint docs/tailseek.1 2>&1) || true
if [[ -n $lint ]]; then
  echo "$lint" >&2
  exit 1
fi

png=$(mktemp --suffix=.png)
on_exit 'rm -f "$png"'
pictures=$(grep -o '](docs/[^)]*\.svg)' README.md | sed 's/^](//; s/)$//')
if [[ -z $pictures ]]; then
  echo "README.md shows no picture from docs/" >&2
  exit 1
fi
for picture in $pictures; do
  # rsvg-convert fails on a missing file or one it can't parse.
  rsvg-convert "$picture" -o "$png" || {
    echo "README.md's picture $picture does not render" >&2
    exit 1
  }
done

# Every Markdown file the repository holds, so a new document is checked
# from its first commit.
mapfile -t markdown < <(git ls-files '*.md')
if ((${#markdown[@]} == 0)); then
  echo "no Markdown file tracked by git: is this a clone?" >&2
  exit 1
fi
# The checker first proves itself on links whose faults are known.
if ! report=$(python3 scripts/check_links_test.py 2>&1); then
  echo "$report" >&2
  exit 1
fi
python3 scripts/check_links.py "${markdown[@]}"
echo "docs stage: manual page lint-clean; README pictures render: $pictures;" \
  "links resolve in ${#markdown[@]} Markdown files"
