// Checks the KaTeX column of ivra_latex/tests/parser/data/katex_errors.json:
// for every input, whether KaTeX in strict error mode rejects it.  The
// parser's own judgement (the "ours" column) is checked by the test suite;
// where the two differ the table gives the reason ("why").
//
//   npm install --prefix /tmp/katex-oracle katex
//   NODE_PATH=/tmp/katex-oracle/node_modules node tools/latex_oracle/katex_judge.js
const fs = require('fs');
const path = require('path');
const katex = require('katex');

const table = path.join(__dirname, '..', '..', 'ivra_latex', 'tests', 'parser', 'data', 'katex_errors.json');
const cases = JSON.parse(fs.readFileSync(process.argv[2] || table, 'utf8'));
let failures = 0;
for (const c of cases) {
  let rejected = false;
  try {
    katex.renderToString(c.input, { throwOnError: true, strict: 'error' });
  } catch (e) {
    rejected = true;
  }
  if (rejected !== c.katex) {
    failures++;
    console.log(`KaTeX ${katex.version} ${rejected ? 'rejects' : 'accepts'} ${JSON.stringify(c.input)}; the table says otherwise`);
  }
}
const differences = cases.filter((c) => c.katex !== c.ours);
console.log(`${cases.length} inputs, ${failures} disagree with the table; the parser differs from KaTeX on ${differences.length}:`);
for (const c of differences)
  console.log(`  ${JSON.stringify(c.input)}: KaTeX ${c.katex ? 'error' : 'fine'}, parser ${c.ours ? 'error' : 'fine'} (${c.why})`);
process.exit(failures === 0 ? 0 : 1);
