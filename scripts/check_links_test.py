#!/usr/bin/env python3
"""check_links.py against a small repository of Markdown files whose broken
links are known: it must name exactly those, and pass the same files once
they are mended. Run by the docs stage."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_links.py")

TARGET = """\
# The heading with `code`, and marks!

## Same

## Same

### Ünïcode heading
"""

# Each line a case: the links on the lines marked "broken" are the only
# ones the checker may report.
SOURCE = """\
# Top title

[file](target.md) and [folder](sub) and ![picture](sub/picture.svg)
[anchor](target.md#the-heading-with-code-and-marks)
[second of two headings alike](target.md#same-1)
[first of two](target.md#same) [non-ASCII](target.md#ünïcode-heading)
[this file's own heading](#top-title) [up and back](../repo/target.md)
[a scheme](https://example.invalid/none.md) [mail](mailto:a@example.invalid)
`[a code span](gone-in-span.md)`

```sh
echo "[fenced](gone-in-fence.md)"
```

    [indented code](gone-in-indent.md)

[missing file](gone.md) broken
[missing anchor](target.md#nowhere) broken
[a third heading alike](target.md#same-2) broken
[own missing heading](#no-such) broken
[outside the repository](../elsewhere.md) broken
[present but untracked](untracked.md) broken
[anchor into a picture](sub/picture.svg#part) broken
"""

EXPECTED = [
    "source.md:17: gone.md: no such file in the repository (gone.md)",
    "source.md:18: target.md#nowhere: no heading in target.md has the anchor #nowhere",
    "source.md:19: target.md#same-2: no heading in target.md has the anchor #same-2",
    "source.md:20: #no-such: no heading in source.md has the anchor #no-such",
    "source.md:21: ../elsewhere.md: no such file in the repository (../elsewhere.md)",
    "source.md:22: untracked.md: no such file in the repository (untracked.md)",
    "source.md:23: sub/picture.svg#part: an anchor into a file that is not Markdown",
]


def run_checker(folder, *files):
    return subprocess.run(
        [sys.executable, CHECKER, *files], cwd=folder, capture_output=True, text=True
    )


class CheckLinksTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.TemporaryDirectory()
        self.repo = os.path.join(self.top.name, "repo")
        os.makedirs(os.path.join(self.repo, "sub"))
        files = {"source.md": SOURCE, "target.md": TARGET, "sub/picture.svg": "<svg/>"}
        for name, text in files.items():
            with open(os.path.join(self.repo, name), "w", encoding="utf-8") as f:
                f.write(text)
        # On disk beside the repository, not in it: a link must not reach them.
        for name in ("elsewhere.md", os.path.join("repo", "untracked.md")):
            with open(os.path.join(self.top.name, name), "w", encoding="utf-8") as f:
                f.write("# Elsewhere\n")
        subprocess.run(["git", "init", "-q", self.repo], check=True)
        subprocess.run(["git", "-C", self.repo, "add", *files], check=True)

    def tearDown(self):
        self.top.cleanup()

    def test_names_exactly_the_broken_links(self):
        result = run_checker(self.repo, "source.md", "target.md")
        self.assertEqual(result.stderr.splitlines(), EXPECTED)
        self.assertEqual(result.returncode, 1)

    def test_outside_a_git_work_tree_files_on_disk_count(self):
        # As in a source tarball: the untracked file is there now, but a
        # file beside the folder is still outside it.
        subprocess.run(["rm", "-rf", os.path.join(self.repo, ".git")], check=True)
        result = run_checker(self.repo, "source.md", "target.md")
        self.assertEqual(result.stderr.splitlines(), [e for e in EXPECTED if "untracked" not in e])

    def test_passes_once_the_broken_links_are_gone(self):
        with open(os.path.join(self.repo, "source.md"), encoding="utf-8") as f:
            kept = [line for line in f if not line.rstrip().endswith(" broken")]
        with open(os.path.join(self.repo, "source.md"), "w", encoding="utf-8") as f:
            f.writelines(kept)
        result = run_checker(self.repo, "source.md", "target.md")
        self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
