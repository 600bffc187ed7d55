#!/usr/bin/env node
// Computes what ECMAScript's RegExp gives for every case of cases.js and
// random_cases.js and writes support/tests/regex_expected.json and
// regex_random_expected.json, which the EcmaRegex tests compare against.  Run
// it again after editing the cases:
//
//   node tools/regex_expected/compute.js
//
// Case fields: name, pattern, flags, inputs (list of texts), and optionally
// replace (a replacement template), split (true, or a limit), from (list of
// positions for exec with lastIndex set).
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');

function withFlag(flags, f) {
  return flags.includes(f) ? flags : flags + f;
}

// A text with a lone surrogate cannot be written as a JSON string that every
// reader accepts; such texts are written as their list of UTF-16 code units.
function enc(s) {
  if (s === null || s === undefined) return null;
  if (!/[\ud800-\udfff]/.test(s.replace(/[\ud800-\udbff][\udc00-\udfff]/g, ''))) return s;
  return { u16: [...Array(s.length).keys()].map((i) => s.charCodeAt(i)) };
}

function describe(m) {
  if (m === null) return null;
  const groups = [];
  for (let i = 0; i < m.indices.length; ++i) groups.push(m.indices[i] === undefined ? null : m.indices[i]);
  const named = {};
  if (m.indices.groups) {
    for (const [k, v] of Object.entries(m.indices.groups)) named[k] = v === undefined ? null : v;
  }
  return { groups, named };
}

function computeAll(cases) {
  const out = [];
  for (const c of cases) {
    const entry = { name: c.name, pattern: c.pattern, flags: c.flags };
    let re;
    try {
      re = new RegExp(c.pattern, c.flags);
    } catch (e) {
      entry.error = true;
      out.push(entry);
      continue;
    }
    entry.error = false;
    if (typeof c.replace === 'string') entry.replace = c.replace;
    entry.captureCount = new RegExp('(?:' + c.pattern + ')|', withFlag(c.flags, 'd').replace(/[gy]/g, '')).exec('').length - 1;
    entry.inputs = [];
    for (const text of c.inputs || []) {
      const r = { text };
      const once = new RegExp(c.pattern, withFlag(c.flags, 'd'));
      r.exec = describe(once.exec(text));
      const all = new RegExp(c.pattern, withFlag(withFlag(c.flags, 'd'), 'g'));
      r.all = [...text.matchAll(all)].map(describe);
      if (c.from) {
        r.from = c.from.map((pos) => {
          const at = new RegExp(c.pattern, withFlag(c.flags, 'd'));
          at.lastIndex = pos;
          // exec ignores lastIndex without g or y; force it as EcmaRegex::exec does.
          const forced = at.global || at.sticky ? at : new RegExp(c.pattern, withFlag(withFlag(c.flags, 'd'), 'g'));
          forced.lastIndex = pos;
          return { pos, match: describe(forced.exec(text)) };
        });
      }
      if (typeof c.replace === 'string') r.replace = enc(text.replace(new RegExp(c.pattern, c.flags), c.replace));
      if (c.split !== undefined) {
        const parts = typeof c.split === 'number' ? text.split(new RegExp(c.pattern, c.flags), c.split)
                                                  : text.split(new RegExp(c.pattern, c.flags));
        r.split = parts.map((p) => (p === undefined ? null : enc(p)));
        if (typeof c.split === 'number') r.splitLimit = c.split;
      }
      entry.inputs.push(r);
    }
    out.push(entry);
  }

  return out;
}

for (const [source, file] of [['./cases.js', 'regex_expected.json'], ['./random_cases.js', 'regex_random_expected.json']]) {
  const out = computeAll(require(source));
  const target = path.join(root, 'support', 'tests', file);
  // One case a line: small, and readable in a diff.
  fs.writeFileSync(target, '[\n' + out.map((c) => JSON.stringify(c)).join(',\n') + '\n]\n');
  console.log(`${out.length} cases written to ${path.relative(root, target)}`);
}
