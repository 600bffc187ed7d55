// Compares the hyphenate driver with the npm package hyphen (en-us); see README.md.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const [driver, textFile] = process.argv.slice(2);
if (!driver || !textFile) {
  console.error('usage: compare.mjs <hyphenate driver> <english text>');
  process.exit(2);
}
const require = createRequire(path.join(process.env.NODE_PATH || process.cwd(), 'x.js'));
const { hyphenateSync } = require('hyphen/en-us');

const exceptions = {
  associate: [2, 4], associates: [2, 4], declination: [3, 5, 7], obligatory: [5, 6],
  philanthropic: [4, 6], present: [], presents: [], project: [], projects: [],
  reciprocity: [4], recognizance: [2, 5, 7], reformation: [3, 5, 7], retribution: [3, 5, 7],
  table: [2],
};

const words = [...new Set(
  (readFileSync(textFile, 'utf8').match(/[A-Za-z]+/g) || [])
    .map((w) => w.toLowerCase()).filter((w) => w.length >= 5))].sort();

function oracle(word) {
  if (Object.hasOwn(exceptions, word)) return exceptions[word];
  const marked = hyphenateSync(word, { hyphenChar: '-', minWordLength: 1 });
  const points = [];
  let letters = 0;
  for (const c of marked) {
    if (c === '-') points.push(letters);
    else ++letters;
  }
  return points.filter((p) => p >= 2 && p <= word.length - 3);
}

const output = execFileSync(driver, { input: words.join('\n') + '\n', maxBuffer: 1 << 28 })
  .toString().trim().split('\n');
let differences = 0;
for (const line of output) {
  const [word, list = ''] = line.split(' ');
  const ours = list ? list.split(',').map(Number) : [];
  const theirs = oracle(word);
  if (ours.join(',') !== theirs.join(',')) {
    ++differences;
    console.log(`${word}: ours ${ours.join(',') || '-'}, hyphen ${theirs.join(',') || '-'}`);
  }
}
console.log(`${output.length} words compared, ${differences} differences`);
process.exit(differences ? 1 : 0);
