// Random expressions over a small alphabet, built from the constructs the
// dialect translation handles (classes, groups, look-around, references,
// anchors, lazy and counted repetition), with a fixed seed so the cases are
// the same on every run.  compute.js runs them through node's RegExp like
// the cases of cases.js.
//
// Left out on purpose, because EcmaRegex refuses them or differs there (see
// support/regex/ecma_regex.h): groups and references inside look-behinds,
// look-aheads inside look-behinds, and repetitions with a minimum of 1 or more
// on groups.
'use strict';

let seed = 20240611;
function rnd() {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return (seed >>> 8) / 16777216;
}
function pick(a) { return a[Math.floor(rnd() * a.length)]; }

const atoms = ['a', 'b', 'c', '.', '\\d', '\\w', '\\s', '\\W', '[ab]', '[^a]', '[a-c]', '\\n', 'A', 'é', 'K', 's', '\\.',
  '[\\s\\S]', '[\\w-]', '\\S', '[^\\d\\s]'];
let groups = 0;

function quantify(t, isGroup) {
  if (rnd() >= 0.4) return t;
  return t + (isGroup ? pick(['*', '?', '*?', '??', '{0,3}?', '{0,2}'])
                      : pick(['*', '+', '?', '{1,2}', '{2}', '*?', '+?', '??', '{0,3}?']));
}

function term(depth, behind) {
  const r = rnd();
  if (r < 0.45 || depth > 3) return quantify(pick(atoms), false);
  if (r < 0.58 && !behind) { groups++; return quantify('(' + alt(depth + 1, behind) + ')', true); }
  if (r < 0.66) return quantify('(?:' + alt(depth + 1, behind) + ')', true);
  if (r < 0.71 && !behind) return pick(['(?=', '(?!']) + alt(depth + 1, behind) + ')';
  if (r < 0.77) return pick(['(?<=', '(?<!']) + alt(depth + 1, true) + ')';
  if (r < 0.83) return pick(['^', '$', '\\b', '\\B']);
  if (r < 0.88 && groups > 0 && !behind) return quantify('\\' + (1 + Math.floor(rnd() * groups)), false);
  if (r < 0.92 && !behind) { groups++; return quantify('(?<n' + groups + '>' + alt(depth + 1, behind) + ')', true); }
  return quantify(pick(atoms), false);
}

function seq(depth, behind) {
  let s = '';
  const n = 1 + Math.floor(rnd() * 3);
  for (let i = 0; i < n; ++i) s += term(depth, behind);
  return s;
}

function alt(depth, behind) {
  let s = seq(depth, behind);
  while (rnd() < 0.25) s += '|' + seq(depth, behind);
  return s;
}

const cases = [];
while (cases.length < 400) {
  groups = 0;
  const pattern = alt(0, false);
  const flags = pick(['', 'i', 'm', 's', 'u', 'iu', 'ims', 'y', 'mu', 'g']);
  try {
    new RegExp(pattern, flags);
  } catch (e) {
    continue;  // the error cases live in cases.js
  }
  const inputs = [];
  for (let k = 0; k < 3; ++k) {
    let s = '';
    const n = Math.floor(rnd() * 8);
    for (let j = 0; j < n; ++j) s += pick(['a', 'b', 'c', 'A', ' ', '\n', '.', '1', 'é', 'K', 'S', '-', '\r', 'k', 'ſ']);
    inputs.push(s);
  }
  cases.push({ name: 'random ' + cases.length, pattern, flags, inputs });
}

module.exports = cases;
