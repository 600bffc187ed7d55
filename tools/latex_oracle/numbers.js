// Checks the number table of the tree dump (ivra_latex/tests/parser/data/
// dump_numbers.txt) against node's String(x): the dump writes the same text
// except that whole numbers in positional form keep ".0".
//
//   node tools/latex_oracle/numbers.js
const fs = require('fs');
const path = require('path');

const file = path.join(__dirname, '..', '..', 'ivra_latex', 'tests', 'parser', 'data', 'dump_numbers.txt');
let failures = 0, count = 0;
for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
  if (line.length === 0 || line.startsWith('#')) continue;
  const [literal, expected] = line.split('\t');
  let text = String(Number(literal));
  if (/^-?[0-9]+$/.test(text)) text += '.0';
  count++;
  if (text !== expected) {
    failures++;
    console.log(`${literal}: node gives ${text}, the table ${expected}`);
  }
}
console.log(`${count} numbers, ${failures} differ`);
process.exit(failures === 0 ? 0 : 1);
