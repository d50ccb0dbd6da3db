#!/usr/bin/env python3
"""Checks README.md, docs/*.md and every page of the checkout they link to: no sentence over 45 words, no relative
link to a missing file or heading.

A fenced or indented code block is not prose and is skipped; inline code counts as one word; a heading, a list
item and each cell of a table row are texts of their own; "e.g.", "i.e.", "vs." and "cf." end no sentence.
Exit status: 0 clean, 1 a fault found, 2 wrong use.

    Tools/docs/check-sentences.py [--root DIR] [--max-words N] [FILE.md ...]
"""

import argparse
import os
import re
import sys
import urllib.parse

MAX_WORDS = 45

# A fence opens with three or more backticks or tildes, and closes with at least as many of the same, alone.
FENCE = re.compile(r"^\s*(`{3,}|~{3,})(.*)$")
HEADING = re.compile(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$")
LIST_ITEM = re.compile(r"^(\s*)([-*+]|\d+[.)])\s+")
TABLE_ROW = re.compile(r"^\s*\|")
TABLE_RULE = re.compile(r"^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$")
LINK_DEFINITION = re.compile(r"^\s{0,3}\[([^\]]+)\]:\s*(\S+)")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
AUTOLINK = re.compile(r"<(https?://[^>]+)>")
HTML_COMMENT = re.compile(r"<!--.*?-->", re.S)
# A sentence ends at . ! or ? (with any closing quote or bracket) before a space and what can start a sentence.
SENTENCE_END = re.compile(r"(?<=[.!?])[\"')\]]*\s+(?=[\"'(\[]?[A-Z0-9`])")
ABBREVIATION = re.compile(r"(?:^|[\s(\[])(?:e\.g|i\.e|vs|cf)\.$", re.I)
ESCAPED_PIPE = re.compile(r"\\\|")
WORD = re.compile(r"[0-9A-Za-z\u00c0-\uffff]")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def github_slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, spaces as hyphens."""
    text = INLINE_CODE.sub(lambda m: m.group(2), heading)
    text = LINK.sub(lambda m: m.group(2), text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(lines):
    """(line number, line) for every line outside code: fenced blocks and indented code blocks are left out."""
    in_fence = None
    list_indent = None
    previous_blank = True
    in_indented_code = False
    for number, line in enumerate(lines, 1):
        fence = FENCE.match(line)
        if in_fence:
            if (fence and fence.group(1)[0] == in_fence[0] and len(fence.group(1)) >= len(in_fence)
                    and not fence.group(2).strip()):
                in_fence = None
            continue
        if fence and not (fence.group(1)[0] == "`" and "`" in fence.group(2)):
            in_fence = fence.group(1)
            yield number, ""
            previous_blank = True
            continue
        if not line.strip():
            yield number, ""
            previous_blank = True
            continue

        indent = len(line) - len(line.lstrip(" "))
        item = LIST_ITEM.match(line)
        code_indent = 4 if list_indent is None else list_indent + 4
        if (previous_blank or in_indented_code) and not item and (indent >= code_indent or line.startswith("\t")):
            # An indented code block runs until a line less indented.
            in_indented_code = True
            continue
        in_indented_code = False
        if previous_blank and not item and list_indent is not None and indent < list_indent:
            list_indent = None
        if item:
            list_indent = len(item.group(0))
        elif HEADING.match(line):
            list_indent = None
        previous_blank = False
        yield number, line


def blocks(lines):
    """(line number, text) for every piece of prose: paragraphs, list items, headings, table cells."""
    paragraph, start = [], 0

    def flush():
        nonlocal paragraph
        if paragraph:
            yield start, " ".join(part.strip() for part in paragraph)
        paragraph = []

    for number, line in prose_lines(lines):
        if not line:
            yield from flush()
            continue
        heading = HEADING.match(line)
        item = LIST_ITEM.match(line)
        if heading:
            yield from flush()
            yield number, heading.group(1)
        elif TABLE_ROW.match(line):
            yield from flush()
            if not TABLE_RULE.match(line):
                row = INLINE_CODE.sub(lambda m: m.group(1) + m.group(2).replace("|", "\0") + m.group(1), line)
                row = ESCAPED_PIPE.sub("\0", row)
                for cell in row.strip().strip("|").split("|"):
                    yield number, cell.replace("\0", "|").strip()
        elif LINK_DEFINITION.match(line):
            yield from flush()
            yield number, "[%s](%s)" % LINK_DEFINITION.match(line).groups()
        elif item:
            yield from flush()
            paragraph, start = [line[len(item.group(0)):]], number
        else:
            if not paragraph:
                start = number
            stripped = line.lstrip()
            paragraph.append(stripped.lstrip(">").strip() if stripped.startswith(">") else line)
    yield from flush()


def plain(text):
    """The text as read: inline code one word, links their text, comments gone."""
    text = HTML_COMMENT.sub(" ", text)
    text = INLINE_CODE.sub("CODE", text)
    text = LINK.sub(lambda m: m.group(2), text)
    text = AUTOLINK.sub("LINK", text)
    return text


def sentences(text):
    """The sentences of a text; a piece that ends in an abbreviation goes on into the next."""
    result = []
    joined = False
    for piece in SENTENCE_END.split(plain(text)):
        if joined:
            result[-1] += " " + piece
        else:
            result.append(piece)
        joined = bool(ABBREVIATION.search(piece.rstrip()))
    return [s for s in result if s.strip()]


def word_count(sentence):
    return sum(1 for token in sentence.split() if WORD.search(token))


def link_targets(text):
    """The target of every link and image in a piece of prose, inline code taken out."""
    return [link.group(3) for link in LINK.finditer(INLINE_CODE.sub("CODE", text))]


def headings_of(path, cache):
    """The anchors of a page's headings, as GitHub makes them (a repeated one gets -1, -2, ...)."""
    if path not in cache:
        slugs, counts = set(), {}
        with open(path, encoding="utf-8") as f:
            for _, line in prose_lines(f.read().splitlines()):
                heading = HEADING.match(line)
                if heading:
                    slug = github_slug(heading.group(1))
                    n = counts.get(slug, 0)
                    counts[slug] = n + 1
                    slugs.add(slug if n == 0 else "%s-%d" % (slug, n))
        cache[path] = slugs
    return cache[path]


def check_file(path, root, max_words, heading_cache):
    faults = []
    shown = os.path.relpath(path, root)
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()

    for number, text in blocks(lines):
        for sentence in sentences(text):
            words = word_count(sentence)
            if words > max_words:
                faults.append("%s:%d: a sentence of %d words (at most %d): %s"
                              % (shown, number, words, max_words, " ".join(sentence.split())[:100] + " ..."))

        for target in link_targets(text):
            if not target or SCHEME.match(target) or target.startswith("//"):
                continue
            page, _, anchor = target.partition("#")
            page = urllib.parse.unquote(page)
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), page)) if page else path
            if not os.path.exists(resolved):
                faults.append("%s:%d: a link to a missing file: %s" % (shown, number, target))
            elif anchor and resolved.endswith(".md") and os.path.isfile(resolved):
                if urllib.parse.unquote(anchor).lower() not in headings_of(resolved, heading_cache):
                    faults.append("%s:%d: a link to a missing heading: %s" % (shown, number, target))
    return faults


def default_files(root):
    files = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        files += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return files


def linked_pages(path, root):
    """The pages inside the checkout that a page links to."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    pages = []
    for _, text in blocks(lines):
        for target in link_targets(text):
            page = urllib.parse.unquote(target.partition("#")[0])
            if not page or SCHEME.match(page) or page.startswith("//") or not page.endswith(".md"):
                continue
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), page))
            if os.path.isfile(resolved) and os.path.commonpath([resolved, root]) == root:
                pages.append(resolved)
    return pages


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks sentence lengths and relative links in the docs.")
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")),
                        help="the checkout whose README.md and docs/*.md are checked")
    parser.add_argument("--max-words", type=int, default=MAX_WORDS)
    parser.add_argument("files", nargs="*", help="files to check instead of README.md and docs/*.md")
    args = parser.parse_args(argv)

    root = os.path.abspath(args.root)
    files = [os.path.abspath(f) for f in args.files] or default_files(root)
    faults = []
    cache = {}
    # The pages the given ones link to are checked too, and theirs in turn.
    checked = set()
    queue = list(files)
    while queue:
        path = queue.pop(0)
        if path in checked:
            continue
        checked.add(path)
        if not os.path.isfile(path):
            faults.append("%s: not found" % path)
            continue
        faults += check_file(path, root, args.max_words, cache)
        queue += linked_pages(path, root)
    files = checked

    for fault in faults:
        print(fault)
    print("%d file(s) checked, %d fault(s)" % (len(files), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
