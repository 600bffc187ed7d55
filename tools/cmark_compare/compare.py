#!/usr/bin/env python3
"""Compares runemark's markdown tree with cmark-gfm's on the CommonMark examples.

Opt-in check, not part of the test suite.  It needs:
  - cmark-gfm (Debian package cmark-gfm) on PATH,
  - node and the npm package commonmark-spec installed outside the tree:
        npm install --prefix /tmp/cmspec commonmark-spec
  - runemark_dump built from this folder.

  tools/cmark_compare/compare.py --dump build/tools/cmark_compare/runemark_dump \\
      --spec /tmp/cmspec/node_modules/commonmark-spec [--verbose]

Only examples made of constructs both parsers share are compared: ATX
headings, thematic breaks, backtick fences, paragraphs, block quotes, bullet
and ordered lists, "*" emphasis, single-backtick code spans, inline links and
images.  Examples using anything else (underscore emphasis, HTML, entities,
backslash escapes, tabs, indented code, setext headings, reference links,
link titles, longer backtick strings, hard breaks) are skipped.  cmark-gfm's
XML is turned into the tree form of runemark_dump; the examples where the two
differ on purpose are listed in deviations.txt with the reason.  The script
fails when an example differs that is not listed, or a listed one agrees.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

SHARED_SECTIONS = {
    "Thematic breaks", "ATX headings", "Fenced code blocks", "Paragraphs", "Blank lines",
    "Block quotes", "List items", "Lists", "Code spans", "Emphasis and strong emphasis",
    "Links", "Images", "Inlines", "Textual content", "Soft line breaks", "Precedence",
}

NS = "{http://commonmark.org/xml/1.0}"


def unshared(example):
    """Why an example uses a construct only one side has, or None."""
    md = example["markdown"]
    if "_" in md and example["section"] != "Thematic breaks":
        return "underscore"
    for ch, why in (("<", "html or autolink"), ("&", "entity"), ("\\", "backslash escape"),
                    ("\t", "tab"), ("~", "tilde"), ("[!", "alert")):
        if ch in md:
            return why
    lines = md.split("\n")
    prev = ""
    for line in lines:
        stripped = line.lstrip(" ")
        if re.match(r"^ {4,}\S", line):
            return "indented code"
        if re.match(r"^ {0,3}=+\s*$", line):
            return "setext heading"
        if re.match(r"^ {0,3}-+\s*$", line) and prev.strip() and not re.match(r"^\s*([-*+]|\d+[.)])(\s|$)", prev):
            return "setext heading"
        if re.match(r"^ {0,3}\[[^\]]+\]:", line):
            return "reference definition"
        if "``" in line and not stripped.startswith("```"):
            return "longer backtick string"
        prev = line
    if re.search(r"\]\([^)]*\s+[\"'(]", md):
        return "link title"
    if re.search(r"\[\d+\](?!\()", md):
        return "source tag"
    return None


def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


class Unshared(Exception):
    pass


def plain_text(el):
    out = []
    for node in el.iter():
        tag = node.tag[len(NS):]
        if tag in ("text", "code"):
            out.append(node.text or "")
        elif tag == "softbreak":
            out.append("\n")
    return "".join(out)


def inlines(el):
    parts = []
    pending = []

    def flush():
        if pending:
            parts.append(quote("".join(pending)))
            pending.clear()

    for node in el:
        tag = node.tag[len(NS):]
        if tag == "text":
            pending.append(node.text or "")
        elif tag == "softbreak":
            pending.append("\n")
        else:
            flush()
            if tag == "code":
                parts.append("(c " + quote(node.text or "") + ")")
            elif tag == "emph":
                parts.append(form("i", inlines(node)))
            elif tag == "strong":
                parts.append(form("b", inlines(node)))
            elif tag == "link":
                parts.append(form("link " + quote(node.get("destination", "")), inlines(node)))
            elif tag == "image":
                parts.append("(img " + quote(node.get("destination", "")) + " " + quote(plain_text(node)) + ")")
            else:
                raise Unshared(tag)
    flush()
    return parts


def form(head, parts):
    return "(" + " ".join([head] + parts) + ")"


def blocks(el):
    out = []
    for node in el:
        tag = node.tag[len(NS):]
        if tag == "paragraph":
            out.append(form("p", inlines(node)))
        elif tag == "heading":
            out.append(form("h" + node.get("level"), inlines(node)))
        elif tag == "thematic_break":
            out.append("(hr)")
        elif tag == "code_block":
            code = node.text or ""
            if code.endswith("\n"):
                code = code[:-1]
            out.append("(fence " + quote(node.get("info", "")) + " " + quote(code) + ")")
        elif tag == "block_quote":
            out.append(form("quote", blocks(node)))
        elif tag == "list":
            items = []
            for item in node:
                children = list(item)
                parts = []
                if children and children[0].tag == NS + "paragraph":
                    parts += inlines(children[0])
                    rest = ET.Element("x")
                    rest.extend(children[1:])
                    parts += blocks(rest)
                else:
                    parts += blocks(item)
                items.append(form("li", parts))
            if node.get("type") == "ordered":
                out.append(form("ol " + node.get("start", "1"), items))
            else:
                out.append(form("ul", items))
        else:
            raise Unshared(tag)
    return out


def cmark_tree(cmark, md):
    xml = subprocess.run([cmark, "--to", "xml"], input=md.encode(), capture_output=True, check=True).stdout
    root = ET.fromstring(xml)
    return " ".join(blocks(root))


def normalise_ours(tree):
    # Item numbers and the unclosed-fence mark have no counterpart in cmark.
    tree = re.sub(r"\(li \d+", "(li", tree)
    tree = tree.replace(" open)", ")")
    return tree


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--dump", required=True, help="path of runemark_dump")
    ap.add_argument("--spec", required=True, help="folder of the npm package commonmark-spec")
    ap.add_argument("--cmark", default="cmark-gfm")
    ap.add_argument("--deviations", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "deviations.txt"))
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    tests = json.loads(subprocess.run(
        ["node", "-e", "process.stdout.write(JSON.stringify(require(process.argv[1]).tests))",
         os.path.abspath(args.spec)], capture_output=True, check=True).stdout)

    for t in tests:
        # The specification writes tabs as arrows.
        t["markdown"] = t["markdown"].replace("\u2192", "\t")

    deviations = {}
    with open(args.deviations, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                number, _, reason = line.partition(" ")
                deviations[int(number)] = reason.strip()

    chosen = []
    for t in tests:
        if t["section"] in SHARED_SECTIONS and unshared(t) is None:
            try:
                t["cmark"] = cmark_tree(args.cmark, t["markdown"])
            except Unshared:
                continue
            chosen.append(t)

    # One run of the driver for all texts; a text field has no final line end.
    texts = [t["markdown"][:-1] if t["markdown"].endswith("\n") else t["markdown"] for t in chosen]
    out = subprocess.run([args.dump, "--many"], input="\0".join(texts).encode(), capture_output=True,
                         check=True).stdout.decode().split("\n")
    agree, listed, unexpected, stale = 0, 0, [], []
    for t, ours in zip(chosen, out):
        ours = normalise_ours(ours)
        n = t["number"]
        same = ours == t["cmark"]
        if same and n in deviations:
            stale.append(n)
        elif same:
            agree += 1
        elif n in deviations:
            listed += 1
        else:
            unexpected.append((t, ours))
        if args.verbose and not same:
            print(f"example {n} ({t['section']}): {deviations.get(n, 'NOT LISTED')}")
            print("  markdown:", json.dumps(t["markdown"]))
            print("  cmark:   ", t["cmark"])
            print("  runemark:", ours)

    print(f"compared {len(chosen)} of {len(tests)} examples: {agree} agree, {listed} listed deviations, "
          f"{len(unexpected)} unexpected, {len(stale)} listed but agreeing")
    for t, ours in unexpected:
        print(f"UNEXPECTED example {t['number']} ({t['section']}): {json.dumps(t['markdown'])}")
        print("  cmark:   ", t["cmark"])
        print("  runemark:", ours)
    for n in stale:
        print(f"STALE deviation {n}: the trees now agree")
    return 1 if unexpected or stale else 0


if __name__ == "__main__":
    sys.exit(main())
