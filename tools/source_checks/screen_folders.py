#!/usr/bin/env python3
"""Finds a screen folder that includes another screen folder.

Each folder directly under app/page/ holds one screen (or a family of
screens); what two screens share lives below them (app/widgets/,
app/services/, app/utils/ ...), and the files directly in app/page/ bind the
screens to the router.  A file inside app/page/X/ that includes a header of
app/page/Y/ ties the two screens together.  Prints each such include as
FILE:LINE and exits 1 when there is one.

    screen_folders.py ROOT
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"app/page/([^/"]+)/')


def screen_of(relative):
    """The screen folder of a file's path below app/page/, or None."""
    parts = relative.split('/')
    return parts[0] if len(parts) > 1 else None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    pages = os.path.join(root, 'app', 'page')
    found = []
    for folder, _, names in os.walk(pages):
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(folder, name)
            own = screen_of(os.path.relpath(path, pages).replace(os.sep, '/'))
            if own is None:
                continue
            with open(path, encoding='utf-8') as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) != own:
                        found.append('%s:%d: %s includes the screen folder %s'
                                     % (os.path.relpath(path, root), number, own, m.group(1)))
    for place in sorted(found):
        print(place)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
