#!/usr/bin/env python3
"""Finds qCoro(object, &Class::signal) awaits of signals with a private tag.

A Qt signal declared with a QPrivateSignal parameter (QProcess::stateChanged,
QTimer::timeout and the like) hands its slots no tag argument, yet QCoro's
signal awaiter takes every declared argument and binds the tag to a null
reference: undefined behaviour, which the sanitized build stops at.  Such a
signal is awaited through a connection that takes only the real arguments
(support/wake.h) or through QCoro's own awaiter of that class.  The private
signals are read from the Qt headers, with the classes they are inherited
by.  Prints each place found as FILE:LINE and exits 1 when there is one.

    qcoro_private_signals.py ROOT QT_INCLUDE_DIR [FOLDER ...]
"""
import os
import re
import sys

from coawait_lambdas import place, report, sources, strip_comments_and_strings

CLASS = re.compile(r'\bclass\s+(?:Q_\w+_EXPORT\s+)?(\w+)\s*(?:final\s*)?:\s*public\s+(\w+)')
PRIVATE = re.compile(r'\bvoid\s+(\w+)\s*\([^;{]*\bQPrivateSignal\s*\)')
AWAIT = re.compile(r'\bqCoro\s*\(\s*[^,()]+(?:\([^()]*\))?\s*,\s*&\s*((?:\w+::)*\w+)::(\w+)\s*[,)]')


def private_signals(include_dir):
    """{class: set of its own private signals}, and {class: base class}."""
    signals, bases = {}, {}
    for dirpath, _, filenames in os.walk(include_dir):
        for name in filenames:
            if not name.endswith('.h'):
                continue
            with open(os.path.join(dirpath, name), encoding='utf-8', errors='replace') as f:
                text = strip_comments_and_strings(f.read())
            current = None
            for line in text.split('\n'):
                m = CLASS.search(line)
                if m:
                    current = m.group(1)
                    bases.setdefault(current, m.group(2))
                m = PRIVATE.search(line)
                if m and current:
                    signals.setdefault(current, set()).add(m.group(1))
    return signals, bases


def is_private(cls, signal, signals, bases):
    seen = set()
    while cls and cls not in seen:
        seen.add(cls)
        if signal in signals.get(cls, ()):
            return True
        cls = bases.get(cls)
    return False


def main():
    root, include_dir = sys.argv[1], sys.argv[2]
    folders = sys.argv[3:] or ['.']
    signals, bases = private_signals(include_dir)
    if not signals:
        print(f'no private signals found under {include_dir}')
        return 1
    found = []
    for path, code in sources(root, folders):
        for m in AWAIT.finditer(code):
            cls = m.group(1).split('::')[-1]
            if is_private(cls, m.group(2), signals, bases):
                found.append(f'{place(root, path, code, m.start())}: {cls}::{m.group(2)}')
    return report(found, ' has a private tag: qCoro binds it to a null reference')


if __name__ == '__main__':
    sys.exit(main())
