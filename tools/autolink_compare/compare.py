#!/usr/bin/env python3
"""Checks the cmark-gfm column of the autolink case table.

The renderer's autolink test (runemark/view/tests/autolink_test.cpp) reads
runemark/view/tests/data/autolink_cases.tsv: for each input the result of
cmark-gfm's autolink extension, and the renderer's own result where the two
differ, with the reason.  This script runs cmark-gfm on every input and
reports the rows whose cmark column no longer matches (or, with --write,
prints the table with the column refreshed).

    apt-get install cmark-gfm
    tools/autolink_compare/compare.py [--write]

Results are written in one form for both tools: links as [label](url), all
other text as it is shown (cmark-gfm's entity references decoded).
"""
import html
import re
import subprocess
import sys
from pathlib import Path

TABLE = Path(__file__).resolve().parents[2] / "runemark/view/tests/data/autolink_cases.tsv"


def cmark(text):
    out = subprocess.run(["cmark-gfm", "-e", "autolink"], input=text.encode(), capture_output=True, check=True)
    body = out.stdout.decode().strip()
    body = re.sub(r"^<p>|</p>$", "", body)
    body = re.sub(r'<a href="([^"]*)">(.*?)</a>', lambda m: "[%s](%s)" % (m.group(2), m.group(1)), body)
    return html.unescape(body)


def main():
    write = "--write" in sys.argv
    bad = 0
    lines = TABLE.read_text(encoding="utf-8").splitlines()
    out = []
    for line in lines:
        if not line or line.startswith("#"):
            out.append(line)
            continue
        cols = line.split("\t")
        while len(cols) < 5:
            cols.append("")
        name, text, expected = cols[0], cols[1], cols[2]
        got = cmark(text)
        if got != expected:
            bad += 1
            if not write:
                print("%s: table says %r, cmark-gfm gives %r" % (name, expected, got))
        cols[2] = got
        out.append("\t".join(cols).rstrip("\t"))
    if write:
        print("\n".join(out))
    elif bad == 0:
        print("all %d rows agree with cmark-gfm" % sum(1 for l in lines if l and not l.startswith("#")))
    return 1 if bad and not write else 0


if __name__ == "__main__":
    sys.exit(main())
