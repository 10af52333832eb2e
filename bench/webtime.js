'use strict';
// The page's conversion against the native engine: each song converted by
// the web build's module through the page's own worker code (tonvexCall, as
// the page calls it when a file is dropped: the song and its report's JSON),
// and by the same entry built natively (tvxwebtime), fastest of repeated
// runs on each side, in rounds that take turns; then a table of both times,
// their ratio and the goal (the page within 3 times of the native engine).
//   node bench/webtime.js [--web DIR] [--native TVXWEBTIME] [--runs N] [--rounds N]
//                         [--html] [--options JSON] [SONG...] [--options JSON] [SONG...]
// The songs are examples/*.mid, then those given; --options (the page's
// options object, keyed by tonvex convert's long option names; default {})
// holds for the songs after it. --html asks for the report's page too, as
// when the report is open. Defaults: build-web and build-release/tvxwebtime.
const fs = require('fs');
const path = require('path');
const {spawnSync} = require('child_process');
const {performance} = require('perf_hooks');

const GOAL = 3;
const root = path.resolve(__dirname, '..');

function usage(why) {
  console.error(`webtime.js: ${why}\nusage: node bench/webtime.js [--web DIR] [--native TVXWEBTIME] [--runs N] ` +
                '[--rounds N] [--html] [--options JSON] [SONG...] [--options JSON] [SONG...]');
  process.exit(2);
}

function count(text, what) {
  if (!/^[1-9][0-9]*$/.test(text || '')) usage(`${what} takes a whole number above 0`);
  return Number(text);
}

const given = {web: path.join(root, 'build-web'), native: path.join(root, 'build-release', 'tvxwebtime'),
               runs: 5, rounds: 3, html: false};
const songs = fs.readdirSync(path.join(root, 'examples')).filter((f) => f.endsWith('.mid')).sort()
  .map((f) => ({file: path.join(root, 'examples', f), options: '{}'}));
{
  const args = process.argv.slice(2);
  let options = '{}';
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === '--html') { given.html = true; continue; }
    if (['--web', '--native', '--runs', '--rounds', '--options'].includes(a)) {
      if (i + 1 >= args.length) usage(`${a} takes a value`);
      const v = args[++i];
      if (a === '--web') given.web = path.resolve(v);
      else if (a === '--native') given.native = path.resolve(v);
      else if (a === '--runs') given.runs = count(v, a);
      else if (a === '--rounds') given.rounds = count(v, a);
      else {
        try { JSON.parse(v); } catch (e) { usage(`--options takes a JSON object: ${e.message}`); }
        options = v;
      }
      continue;
    }
    if (a.startsWith('-')) usage(`no option ${a}`);
    songs.push({file: path.resolve(a), options});
  }
}
const coreJs = path.join(given.web, 'tonvex-core.js');
if (!fs.existsSync(coreJs)) usage(`no web build: ${coreJs} is missing (build it with the README's emcmake command)`);
if (!fs.existsSync(given.native)) usage(`no native timer: ${given.native} is missing (cmake --build build-release --target tvxwebtime)`);
const {tonvexCall} = require(path.join(root, 'web', 'worker.js'));

for (const s of songs) {
  s.midi = fs.readFileSync(s.file);
  s.name = path.basename(s.file);
  s.page = [];
  s.native = [];
}

// What a conversion gave, in the words tvxwebtime prints.
function outcome(r) {
  if (!r.ok) return {what: r.usage ? 'usage' : 'refused', bytes: 0};
  if (r.parts) return {what: `${r.parts.length} parts`, bytes: r.parts.reduce((n, p) => n + p.bytes.length, 0)};
  return {what: 'converted', bytes: r.bytes.length};
}

function pageRound(core) {
  for (const s of songs) {
    for (let k = 0; k < given.runs; k++) {
      const t0 = performance.now();
      const r = tonvexCall(core, s.midi, s.midi.length, JSON.parse(s.options), s.name, given.html);
      s.page.push(performance.now() - t0);
      s.pageOutcome = outcome(r);
    }
  }
}

// One process for every song, its options given where they change.
function nativeRound() {
  const args = ['--runs', String(given.runs), ...(given.html ? ['--html'] : [])];
  let options = '{}';
  for (const s of songs) {
    if (s.options !== options) args.push('--options', (options = s.options));
    args.push(s.file);
  }
  const r = spawnSync(given.native, args, {encoding: 'utf8', maxBuffer: 1 << 24});
  if (r.status !== 0) {
    console.error(`webtime.js: ${given.native} failed (${r.status}):\n${r.stderr}`);
    process.exit(1);
  }
  const lines = r.stdout.trim().split('\n').slice(1);
  lines.forEach((line, i) => {
    const [, , what, bytes, fastest] = line.split('\t');
    songs[i].native.push(Number(fastest));
    songs[i].nativeOutcome = {what, bytes: Number(bytes)};
  });
}

function fixed(x, width, digits) { return x.toFixed(digits).padStart(width); }

require(coreJs)().then((core) => {
  for (let round = 0; round < given.rounds; round++) {
    // Who goes first takes turns, so a slow spell of the machine falls on both.
    if (round % 2 === 0) { pageRound(core); nativeRound(); } else { nativeRound(); pageRound(core); }
  }
  let differ = 0;
  console.log(`the page's conversion (the web build under Node ${process.version}) against the native engine ` +
              `(tvxwebtime), ${given.html ? 'with' : 'without'} the report's page;\nfastest of ${given.rounds} rounds ` +
              `of ${given.runs} runs, in ms; ratio: page time / native time; goal: of the ratio, met or not`);
  const width = Math.max(4, ...songs.map((s) => s.name.length));
  const optWidth = Math.max(7, ...songs.map((s) => s.options.length));
  console.log(`${'song'.padEnd(width)}  ${'options'.padEnd(optWidth)} ${'bytes'.padStart(9)}  ${'outcome'.padEnd(10)}` +
              `${'page ms'.padStart(10)}${'native ms'.padStart(11)}${'ratio'.padStart(7)}  goal`);
  for (const s of songs) {
    const page = Math.min(...s.page), native = Math.min(...s.native), ratio = page / native;
    const same = s.pageOutcome.what === s.nativeOutcome.what && s.pageOutcome.bytes === s.nativeOutcome.bytes;
    if (!same) differ++;
    console.log(`${s.name.padEnd(width)}  ${s.options.padEnd(optWidth)} ${String(s.midi.length).padStart(9)}  ` +
                `${s.pageOutcome.what.padEnd(10)}${fixed(page, 10, 3)}${fixed(native, 11, 3)}${fixed(ratio, 7, 2)}  ` +
                `<= ${GOAL} ${ratio <= GOAL ? 'met' : 'not'}` +
                (same ? '' : `  (native: ${s.nativeOutcome.what}, ${s.nativeOutcome.bytes} bytes; ` +
                             `page: ${s.pageOutcome.bytes} bytes)`));
  }
  if (differ) {
    console.error(`webtime.js: the two builds converted ${differ} songs differently: is one of them stale?`);
    process.exit(1);
  }
}, (e) => { console.error(e); process.exit(1); });
