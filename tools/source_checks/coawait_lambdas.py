#!/usr/bin/env python3
"""Finds lambdas with captures inside co_await expressions.

g++ 12 destroys the temporaries of a co_await expression twice; a lambda
with captures there is freed twice.  The code names such lambdas in a local
(a std::function or the task it starts) before awaiting.  Prints each place
found as FILE:LINE and exits 1 when there is one.

    coawait_lambdas.py ROOT [FOLDER ...]
"""
import os
import re
import sys

LAMBDA = re.compile(r'\[([^\[\]]*)\]\s*(\([^()]*\))?\s*(mutable\s*)?(->\s*[\w:<>, ]+)?\s*\{')
SKIP = {'build', '.git', 'node_modules'}


def strip_comments_and_strings(text):
    """Blanks comments and string literals, keeping line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ')' + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(' ' * (min(j + 1, n) - i))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def awaited_expressions(code):
    for m in re.finditer(r'\bco_await\b', code):
        depth, j = 0, m.end()
        while j < len(code):
            c = code[j]
            if c in '([{':
                depth += 1
            elif c in ')]}':
                depth -= 1
                if depth < 0:
                    break
            elif c == ';' and depth == 0:
                break
            j += 1
        yield m.start(), code[m.end():j]


def sources(root, folders):
    """(path, code without comments and strings) of every .cpp and .h file."""
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = [d for d in dirnames if d not in SKIP and not d.startswith('build-')]
            for name in filenames:
                if name.endswith(('.cpp', '.h')):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding='utf-8', errors='replace') as f:
                        yield path, strip_comments_and_strings(f.read())


def place(root, path, code, at):
    """FILE:LINE of the character `at` of a file's code."""
    return f'{os.path.relpath(path, root)}:{code.count(chr(10), 0, at) + 1}'


def report(found, why):
    """Prints each place with why it was found; the exit status."""
    for where in found:
        print(where + why)
    return 1 if found else 0


def check(findings, why):
    """Runs a check over the folders the command line names (ROOT
    [FOLDER ...]): findings(expr) counts what is wrong in one co_await
    expression, and each one is reported at the expression with why; the
    exit status."""
    root = sys.argv[1]
    folders = sys.argv[2:] or ['.']
    found = []
    for path, code in sources(root, folders):
        for start, expr in awaited_expressions(code):
            found += [place(root, path, code, start)] * findings(expr)
    return report(found, why)


def main():
    return check(lambda expr: sum(1 for lam in LAMBDA.finditer(expr) if lam.group(1).strip()),
                 ': a lambda with captures inside a co_await expression')


if __name__ == '__main__':
    sys.exit(main())
