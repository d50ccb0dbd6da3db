#!/usr/bin/env python3
"""Cases for check-sentences.py: what it must report, and what it must let pass, in a checkout of its own."""

import importlib.util
import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("check_sentences", os.path.join(HERE, "check-sentences.py"))
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

LONG = " ".join(["Word"] + ["word"] * 45) + "."
HALF = " ".join(["Word"] + ["word"] * 22)
SHORT = " ".join(["Word"] + ["word"] * 44) + "."

# (name, README.md text, expected fault fragments; none means it passes)
CASES = [
    ("a sentence of 45 words passes", SHORT + "\n", []),
    ("a sentence of 46 words fails", LONG + "\n", ["a sentence of 46 words"]),
    ("a sentence over two lines counts whole", SHORT[:-1] + "\nmore.\n", ["a sentence of 46 words"]),
    ("two short sentences on a line pass", SHORT + " " + SHORT + "\n", []),
    ("a sentence ends at a closing quote or bracket", '"' + SHORT + '" (' + SHORT + ")\n", []),
    ("a fenced code block is no sentence", "```\n" + LONG.replace(".", "") + "\n```\n", []),
    ("an indented code block is no sentence", "Run:\n\n    " + LONG.replace(".", "") + "\n", []),
    ("list items are texts of their own", "".join("- " + " ".join(["w"] * 30) + "\n" for _ in range(3)), []),
    ("a long list item fails", "- " + LONG + "\n", ["a sentence of 46 words"]),
    ("table cells are texts of their own",
     "| a | b |\n|---|---|\n| " + " ".join(["w"] * 30) + " | " + " ".join(["w"] * 30) + " |\n", []),
    ("a long table cell fails", "| a |\n|---|\n| " + LONG + " |\n", ["a sentence of 46 words"]),
    ("inline code is one word", " ".join(["w"] * 40) + " `a b c d e f g h i j`.\n", []),
    ("a heading is a text of its own", "# Title\n" + " ".join(["w"] * 40) + ".\n", []),
    ("a link to a file that is there passes", "See [the page](docs/page.md).\n", []),
    ("a link to a missing page fails", "See [the page](docs/gone.md).\n", ["a link to a missing file: docs/gone.md"]),
    ("a link to a missing image fails", "![window](docs/images/gone.png)\n", ["a link to a missing file"]),
    ("a link to a heading that is there passes", "See [it](docs/page.md#a-heading-here).\n", []),
    ("a link to a missing heading fails", "See [it](docs/page.md#nowhere).\n", ["a link to a missing heading"]),
    ("a link in code is not followed", "`[x](gone.md)`\n\n    [x](gone.md)\n", []),
    ("web links are not followed", "See [it](https://example.org/gone.md).\n", []),
    ("a sentence goes on past e.g.", HALF + " e.g. " + HALF + ".\n", ["a sentence of 47 words"]),
    ("a sentence goes on past vs.", HALF + " (vs. `x`) " + HALF + ".\n", ["a sentence of 48 words"]),
    ("a sentence goes on past i.e.", HALF + ", i.e. " + HALF + ".\n", ["a sentence of 47 words"]),
    ("an abbreviation alone ends nothing", HALF + " e.g. x. " + HALF + ".\n", []),
    ("an escaped bar stays in its table cell",
     "| a | b |\n|---|---|\n| " + HALF + " \\| " + HALF + ". | b |\n", ["a sentence of 46 words"]),
    ("a fence of four backticks holds one of three",
     "````\n```\n" + LONG + "\n````\n\n" + LONG + "\n", ["README.md:6: a sentence of 46 words"]),
    ("a longer fence closes a shorter one", "```\n" + LONG + "\n````\n\n" + LONG + "\n", ["README.md:5:"]),
    ("a fence is not closed by an info string", "```\n```sh\n" + LONG + "\n```\n", []),
    ("a page the README links to is checked", "See [it](other/linked.md).\n",
     ["other/linked.md:1: a sentence of 46 words"]),
    ("a page that page links to is checked", "See [it](other/chain.md).\n",
     ["Tools/deep/README.md:1: a sentence of 46 words"]),
]


class CheckSentences(unittest.TestCase):
    def run_check(self, readme):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            with open(os.path.join(root, "docs", "page.md"), "w", encoding="utf-8") as f:
                f.write("# A page\n\n## A heading here\n\nText.\n")
            # Pages outside docs/, checked only through a link to them.
            os.makedirs(os.path.join(root, "other"))
            os.makedirs(os.path.join(root, "Tools", "deep"))
            pages = {"other/linked.md": LONG + "\n", "other/chain.md": "See [it](../Tools/deep/README.md).\n",
                     "Tools/deep/README.md": LONG + "\n"}
            for name, text in pages.items():
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text)
            with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
                f.write(readme)
            out = io.StringIO()
            with redirect_stdout(out):
                status = check.main(["--root", root])
            return status, out.getvalue()

    def test_cases(self):
        for name, readme, faults in CASES:
            with self.subTest(name):
                status, out = self.run_check(readme)
                self.assertEqual(status, 1 if faults else 0, out)
                for fault in faults:
                    self.assertIn(fault, out)

    def test_docs_pages_are_checked_too(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
                f.write("Short.\n")
            with open(os.path.join(root, "docs", "topic.md"), "w", encoding="utf-8") as f:
                f.write(LONG + "\n\n[back](../README.md) [gone](other.md)\n")
            out = io.StringIO()
            with redirect_stdout(out):
                status = check.main(["--root", root])
            self.assertEqual(status, 1)
            self.assertIn("docs/topic.md:1: a sentence of 46 words", out.getvalue())
            self.assertIn("docs/topic.md:3: a link to a missing file: other.md", out.getvalue())
            self.assertNotIn("README.md", out.getvalue().replace("docs/", ""))


if __name__ == "__main__":
    unittest.main()
