#!/usr/bin/env python3
"""Finds braced initialisers inside co_await expressions.

g++ 12 destroys the temporary a braced initialiser makes inside a co_await
expression twice (`co_await f(Settings{name})` frees `name`'s text once too
often, and the heap is corrupted from then on).  The code names such values
in a local before awaiting.  Prints each place found as FILE:LINE and exits 1
when there is one.

    coawait_braced.py ROOT [FOLDER ...]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coawait_lambdas import check  # noqa: E402

# `Type{...}` or `Type<...>{...}`, and `{...}` as an argument: `({` or `, {`.
# A lambda's body follows `)`, `]`, `mutable` or its return type with a
# space; those are left to the lambda check.
BRACED = re.compile(r'(?:[A-Za-z_]\w*(?:<[^<>;]*>)?\{)|(?:[(,]\s*\{)')


def main():
    return check(lambda expr: 1 if BRACED.search(expr) else 0, ': a braced initialiser inside a co_await expression')


if __name__ == '__main__':
    sys.exit(main())
