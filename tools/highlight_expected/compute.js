#!/usr/bin/env node
// Random expressions within the highlighter's fast-match subset, matched by
// node's RegExp in multi-line sticky mode at every position of a few texts.
// Writes ivra_highlight/tests/data/fast_match_expected.json, which the fast
// matcher and first-character tests compare against.  Run it again after
// changing the generator (the seed is fixed, so the output is stable):
//
//   node tools/highlight_expected/compute.js
//
// Each case: pattern, ignoreCase, and per text the match at each position:
// null, or [end, [start, end] or null per capturing group].
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..', '..');

let seed = 20261217;
function rnd() {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return (seed >>> 8) / 16777216;
}
function pick(a) { return a[Math.floor(rnd() * a.length)]; }

const sets = ['.', '\\d', '\\w', '\\s', '\\W', '\\S', '\\D', '[ab]', '[^a]', '[a-c]', '[\\w-]', '[^\\n]', '[^"\\\\\\n]',
  '[A-Z_]', '[^\\s\\d]', '[\\s\\S]', '[.\\-]', '[]', '[^]'];
const chars = ['a', 'b', 'c', 'A', 'B', '_', '-', ' ', '\\.', '"', '\\\\', '\\n', '1', '\\x41', '\\u0062', '{', '}'];
const nonAsciiChars = ['é', '\\u2028'];

let ignoreCase = false;
let groups = 0;

function atom(behind) {
  const r = rnd();
  if (r < 0.45) {
    if (!ignoreCase && rnd() < 0.08) return pick(nonAsciiChars);
    return pick(chars);
  }
  return pick(sets);
}

function quantified(t, behind) {
  if (rnd() >= 0.45) return t;
  if (behind) return t + pick(['?', '{1,2}', '{2}', '{0,3}', '??', '{1,3}?']);
  return t + pick(['*', '+', '?', '{1,2}', '{2}', '{0,3}', '{2,}', '*?', '+?', '??', '{0,3}?', '{1,}?']);
}

// A group body that the matcher can repeat: chains of literals and single
// sets whose first characters differ.
function deterministicBody() {
  const firsts = ['a', 'b', 'c', '\\d', ' ', '\\.', '-'];
  const used = [];
  const n = 1 + Math.floor(rnd() * 3);
  const chains = [];
  for (let i = 0; i < n; ++i) {
    const f = pick(firsts);
    if (used.includes(f)) continue;
    used.push(f);
    let c = f;
    const len = Math.floor(rnd() * 3);
    for (let j = 0; j < len; ++j) c += pick(['a', 'b', 'c', '1', '[ab]', '\\w', '.']);
    chains.push(c);
  }
  return chains.join('|');
}

function term(depth, inLook, behind) {
  const r = rnd();
  if (r < 0.5 || depth > 2) return quantified(atom(behind), behind);
  if (r < 0.58 && !behind) return '(?:' + deterministicBody() + ')' + pick(['*', '+', '{1,3}', '*?', '{2,}', '+?']);
  if (r < 0.66) return '(?:' + alt(depth + 1, inLook, behind) + ')' + pick(['', '', '?', '??']);
  if (r < 0.74 && !inLook && !behind) { groups++; return '(' + alt(depth + 1, inLook, behind) + ')' + pick(['', '', '']); }
  if (r < 0.78 && !inLook && !behind) { groups++; return '(?<g' + groups + '>' + alt(depth + 1, inLook, behind) + ')'; }
  if (r < 0.84 && !behind) return pick(['(?=', '(?!']) + alt(depth + 1, true, behind) + ')';
  if (r < 0.9) return pick(['(?<=', '(?<!']) + alt(depth + 1, true, true) + ')';
  return pick(['^', '$', '\\b', '\\B']);
}

function seq(depth, inLook, behind) {
  let s = '';
  const n = 1 + Math.floor(rnd() * 4);
  for (let i = 0; i < n; ++i) s += term(depth, inLook, behind);
  return s;
}

function alt(depth, inLook, behind) {
  let s = seq(depth, inLook, behind);
  while (rnd() < 0.25) s += '|' + (rnd() < 0.1 ? '' : seq(depth, inLook, behind));
  return s;
}

const alphabet = ['a', 'b', 'c', 'A', 'B', ' ', ' ', '\n', '\r', '.', '1', '2', '_', '-', '"', '\\', 'é', '\u2028', '\t', '{', '}'];

const cases = [];
while (cases.length < 600) {
  groups = 0;
  ignoreCase = rnd() < 0.3;
  const pattern = alt(0, false, false);
  let re;
  try {
    re = new RegExp(pattern, ignoreCase ? 'imyd' : 'myd');
  } catch (e) {
    continue;
  }
  const texts = [];
  for (let k = 0; k < 3; ++k) {
    let s = '';
    const n = Math.floor(rnd() * 12);
    for (let j = 0; j < n; ++j) s += pick(alphabet);
    texts.push(s);
  }
  const results = texts.map((text) => {
    const at = [];
    for (let pos = 0; pos <= text.length; ++pos) {
      re.lastIndex = pos;
      const m = re.exec(text);
      if (m === null) { at.push(null); continue; }
      const spans = [];
      for (let g = 1; g < m.indices.length; ++g) spans.push(m.indices[g] === undefined ? null : m.indices[g]);
      at.push([m.indices[0][1], spans]);
    }
    return { text, at };
  });
  cases.push({ pattern, ignoreCase, texts: results });
}

const target = path.join(root, 'ivra_highlight', 'tests', 'data', 'fast_match_expected.json');
fs.writeFileSync(target, '[\n' + cases.map((c) => JSON.stringify(c)).join(',\n') + '\n]\n');
console.log(`${cases.length} cases written to ${path.relative(root, target)}`);
