#!/usr/bin/env python3
"""Checks the relative links of Markdown files: each must name a file of the
repository (tracked by git, when run in a git work tree) and each #anchor a
heading of the file it points into, as GitHub makes a heading's anchor.

    check_links.py FILE.md...

Prints one line per broken link (FILE:LINE: the link and what is wrong) and
exits with status 1 if there is any. Links with a scheme (https:, mailto:)
are left alone; links inside code (fenced or indented blocks, code spans)
are not links.
"""
import os
import re
import subprocess
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
CODE_SPAN = re.compile(r"(`+).+?\1")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
HEADING = re.compile(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(path):
    """(number, line) of the lines outside code blocks."""
    inside_fence = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if FENCE.match(line):
                inside_fence = not inside_fence
                continue
            # Four spaces or more start an indented code block (a list's
            # own lines are indented by two).
            if inside_fence or line.startswith("    "):
                continue
            yield number, line


def anchor(heading):
    """GitHub's anchor for a heading: lower case, code and punctuation marks
    dropped (letters, digits, '-' and '_' kept), spaces turned into '-'."""
    text = heading.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found, seen = set(), {}
    for _, line in prose_lines(path):
        match = HEADING.match(line)
        if match:
            base = anchor(match.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def tracked_files(root):
    try:
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "-z"],
            check=True, capture_output=True, text=True
        ).stdout
    except (OSError, subprocess.CalledProcessError):
        return None  # not a git work tree: files on disk will do
    files = set(filter(None, listed.split("\0")))
    folders = set()
    for name in files:
        name = os.path.dirname(name)
        while name:
            folders.add(name)
            name = os.path.dirname(name)
    return files | folders


def main(paths):
    root = os.getcwd()
    tracked = tracked_files(root)
    broken = []
    for path in paths:
        for number, line in prose_lines(path):
            for target in LINK.findall(CODE_SPAN.sub("", line)):
                if SCHEME.match(target):
                    continue
                where = f"{path}:{number}: {target}"
                file_part, _, fragment = target.partition("#")
                if file_part:
                    resolved = os.path.relpath(
                        os.path.normpath(os.path.join(root, os.path.dirname(path), file_part)), root
                    )
                    inside = resolved != ".." and not resolved.startswith("../")
                    exists = os.path.exists(resolved) and (tracked is None or resolved in tracked)
                    if not inside or not exists:
                        broken.append(f"{where}: no such file in the repository ({resolved})")
                        continue
                else:
                    resolved = path
                if fragment:
                    if not resolved.endswith(".md"):
                        broken.append(f"{where}: an anchor into a file that is not Markdown")
                    elif fragment not in anchors(resolved):
                        broken.append(f"{where}: no heading in {resolved} has the anchor #{fragment}")
    for line in broken:
        print(line, file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
