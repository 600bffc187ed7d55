// Compares the spoken sentences of the formula parser with those of the
// speech rule engine (ClearSpeak, English) on MathML that KaTeX makes from
// the same formulas.  Opt-in, not part of the test suite:
//
//   npm install --prefix /tmp/sre-oracle katex speech-rule-engine
//   ninja -C build speak
//   NODE_PATH=/tmp/sre-oracle/node_modules node tools/speech_oracle/compare.mjs build/tools/speak/speak
//
// Each formula is listed as "agree" (same words once case and punctuation
// are set aside), "differs as designed" with the reason of expected.json, or
// "UNEXPECTED".  The exit status is 1 when any difference is unexpected.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const katex = require('katex');
const sre = require('speech-rule-engine');

const here = dirname(fileURLToPath(import.meta.url));
const speak = process.argv[2] ?? 'build/tools/speak/speak';
const formulas = readFileSync(join(here, 'formulas.txt'), 'utf8').split('\n').filter((l) => l.length > 0);
const expected = JSON.parse(readFileSync(join(here, 'expected.json'), 'utf8'));

const ours = execFileSync(speak, [], { input: formulas.join('\n') + '\n', encoding: 'utf8' }).split('\n');

await sre.setupEngine({ domain: 'clearspeak', locale: 'en', modality: 'speech' });
await sre.engineReady();

function mathml(tex) {
  const html = katex.renderToString(tex, { output: 'mathml', throwOnError: false });
  const math = html.slice(html.indexOf('<math'), html.lastIndexOf('</math>') + '</math>'.length);
  return math.replace(/<annotation[^>]*>[\s\S]*?<\/annotation>/, '');
}

const words = (s) => s.toLowerCase().replace(/[^a-z0-9. ]+/g, ' ').replace(/\s+/g, ' ').trim();

let agree = 0;
let designed = 0;
let unexpected = 0;
formulas.forEach((tex, i) => {
  const mine = ours[i] ?? '';
  const theirs = sre.toSpeech(mathml(tex));
  if (words(mine) === words(theirs)) {
    ++agree;
    console.log(`agree      ${tex}\n           ${mine}`);
    return;
  }
  const reason = expected[tex];
  if (reason) {
    ++designed;
    console.log(`designed   ${tex}\n  ours:    ${mine}\n  sre:     ${theirs}\n  why:     ${reason}`);
  } else {
    ++unexpected;
    console.log(`UNEXPECTED ${tex}\n  ours:    ${mine}\n  sre:     ${theirs}`);
  }
});
console.log(`\n${formulas.length} formulas: ${agree} agree, ${designed} differ as designed, ${unexpected} unexpected`);
process.exit(unexpected > 0 ? 1 : 0);
