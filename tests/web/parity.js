'use strict';
// The page's engine against the programs': every song in SONGS, with every
// option mapping, converted by the WebAssembly module (through the page's
// own worker code) and by `tonvex convert -d DIR` of the native build. The
// song file (bytes and name) or the one-line reason must be the same, and
// the report's JSON the same as `tonvex report --json`'s.
//   node parity.js CORE_JS WORKER_JS TONVEX SONGS [EXTRA_MIDI...]
const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawnSync} = require('child_process');
const assert = require('assert');

const [coreJs, workerJs, tonvex, songs, ...extra] = process.argv.slice(2).map((a) => path.resolve(a));
const {tonvexCall, tonvexTable} = require(path.resolve(workerJs));

// tonvex convert's long options, as the command line gives them.
const cases = [
  '', '-p pc', '-p snes', '-p sega', '-p sega-old', '-p sega-old-pal',
  '--rate 200', '--rate 1', '--rate 2000', '--rate 65535', '--tempo 10', '--tempo 256', '--mix 0', '--mix 16',
  '--v2', '--dynamic', '-p snes --two-byte-bend', '--gms', '--shift', '--log-volumes', '-p snes --log-volumes',
  '-p sega --old-bend', '--quick-start', '--truncated-timing', '--drop-end-silence',
  '--truncated-timing --drop-end-silence', '--exact-timing', '--keep-end-silence',
  '--rate 300 --tempo 100 --mix 3 --v2 --dynamic --shift --quick-start --log-volumes',
  '-p sega-old-pal --rate 55 --tempo 60 --shift --quick-start --gms',
  '-p snes --gms --truncated-timing --drop-end-silence --quick-start',
  // Refusals: ranges, and what does nothing on the platform chosen.
  '--rate 0', '--tempo 257', '--tempo 82.85', '--mix 17', '-p nes', '-p snes --mix 3', '-p sega --v2',
  '--two-byte-bend', '-p sega-old --old-bend', '-p sega --log-volumes', '--exact-timing --truncated-timing',
  '--keep-end-silence --drop-end-silence',
  // Parts: a range in bars, the parts that fit, the intro and the loop.
  '--from 3', '--until 5:2', '--from 2 --until 4', '-p snes --gms --from 2:3 --until 9', '--from 999',
  '--split', '--split --rate 2000', '--split -p snes --gms', '--loops', '--loops -p sega --rate 300',
  // ... and their refusals.
  '--from x', '--split --until 3', '--loops --split', '--loops --quick-start',
  // Numbers JSON has no word for, given as numbers (NaN, not 'NaN').
  '--rate NaN', '--tempo Infinity', '--mix -Infinity',
];

// "-p snes --rate 100 --gms" -> {platform: "snes", rate: 100, gms: true}:
// numbers as JavaScript numbers (NaN and Infinity too), every other value
// as given.
function optionsOf(args, table) {
  const kinds = Object.fromEntries(table.options.map((o) => [o.name, o.kind]));
  const words = args.split(' ').filter(Boolean);
  const o = {};
  for (let i = 0; i < words.length; i++) {
    const name = words[i] === '-p' ? 'platform' : words[i].replace(/^--/, '');
    assert(kinds[name], 'no option ' + words[i]);
    if (kinds[name] === 'switch') { o[name] = true; continue; }
    const v = words[++i];
    o[name] = /^(\d+(\.\d+)?|NaN|-?Infinity)$/.test(v) ? Number(v) : v;
  }
  return o;
}

// The words of a command line as a POSIX shell splits them: blanks
// between words, single quotes and backslashes as the module writes them.
function shellWords(line) {
  const words = [];
  let w = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === ' ') {
      if (w !== null) words.push(w);
      w = null;
      continue;
    }
    w = w || '';
    if (c === "'") {
      const end = line.indexOf("'", i + 1);
      w += line.slice(i + 1, end);
      i = end;
    } else if (c === '\\') {
      w += line[++i];
    } else {
      w += c;
    }
  }
  if (w !== null) words.push(w);
  return words;
}

function native(args, file, out) {
  return nativeRun([file, ...args.split(' ').filter(Boolean)], out);
}

// tonvex convert with these words (options and the file) into out.
function nativeRun(words, out) {
  fs.rmSync(out, {recursive: true, force: true});
  fs.mkdirSync(out);
  const r = spawnSync(tonvex, ['convert', ...words, '-d', out], {cwd: songs});
  const made = fs.readdirSync(out).sort();
  return {status: r.status, err: r.stderr.toString(), printed: r.stdout.toString().split(out + '/').join(''),
          name: made[0], bytes: made[0] && fs.readFileSync(path.join(out, made[0])),
          parts: made.map((m) => ({name: m, bytes: fs.readFileSync(path.join(out, m))}))};
}

require(path.resolve(coreJs))().then((core) => {
  const table = tonvexTable(core);
  for (const f of extra) fs.copyFileSync(f, path.join(songs, path.basename(f)));
  const files = fs.readdirSync(songs).filter((f) => fs.statSync(path.join(songs, f)).isFile()).sort();
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tvxweb-'));
  let compared = 0, commands = 0, remedied = 0, songFiles = 0, refused = 0, reports = 0, partRuns = 0, partSongs = 0;
  const failures = [];
  for (const file of files) {
    const midi = fs.readFileSync(path.join(songs, file));
    for (const args of cases) {
      const n = native(args, file, out);
      const w = tonvexCall(core, midi, midi.length, optionsOf(args, table), file, false);
      const where = `${file} [${args}]`;
      try {
        // The command the page shows does what these settings do.
        const words = shellWords(w.command);
        assert.deepStrictEqual(words.slice(0, 2), ['tonvex', 'convert'], `${where}: ${w.command}`);
        const c = nativeRun(words.slice(2), out);
        assert.strictEqual(c.status, n.status, `${where}: ${w.command} exits ${c.status}`);
        assert.deepStrictEqual(c.parts, n.parts, `${where}: ${w.command} writes other songs`);
        commands++;
        if (n.status === 0 && /--split|--loops/.test(args)) {
          assert.strictEqual(w.ok, true, `${where}: the page refused it: ${w.error}`);
          assert(w.bytes === undefined, `${where}: one song file where parts were asked for`);
          assert.deepStrictEqual(w.parts.map((p) => p.name).sort(), n.parts.map((p) => p.name), `${where}: other parts`);
          for (const p of w.parts) {
            const theirs = n.parts.find((q) => q.name === p.name);
            assert(Buffer.from(p.bytes).equals(theirs.bytes), `${where}: ${p.name} differs`);
          }
          assert.strictEqual(w.printed, n.printed, `${where}: the lines printed differ`);
          // --loops on a song without marks, tracks lost: convert's lines on stderr.
          assert.strictEqual((w.note === undefined ? '' : `tonvex: ${file}: ${w.note}\n`) +
                             (w.warning === undefined ? '' : `tonvex: ${file}: ${w.warning}\n`),
                             n.err.split(out + '/').join(''), `${where}: the notes differ`);
          partSongs += w.parts.length;
          partRuns++;
        } else if (n.status === 0) {
          assert.strictEqual(w.ok, true, `${where}: the page refused it: ${w.error}`);
          assert.strictEqual(w.name, n.name, `${where}: named differently`);
          assert(Buffer.from(w.bytes).equals(n.bytes), `${where}: the song files differ`);
          assert.strictEqual(w.warning === undefined ? '' : `tonvex: ${file}: ${w.warning}\n`,
                             n.err.split(out + '/').join(''), `${where}: the warnings differ`);
          songFiles++;
        } else {
          assert.strictEqual(w.ok, false, `${where}: the page converted what tonvex refused: ${n.err}`);
          assert(w.bytes === undefined, `${where}: a song file for a refused song`);
          const line = n.status === 2 ? `tonvex: ${w.error}\n` : `tonvex: ${file}: ${w.error}\n`;
          assert(n.err.startsWith(line), `${where}: the reasons differ:\n  tonvex: ${n.err}  page:   ${line}`);
          // Too long: each remedy offered, added to the settings, fits.
          assert.strictEqual(w.remedies !== undefined, n.status === 1 && / too long: /.test(n.err), `${where}: remedies`);
          for (const remedy of w.remedies || []) {
            const o = Object.assign(optionsOf(args, table), remedy.options);
            const fixed = tonvexCall(core, midi, midi.length, o, file, false);
            assert(fixed.ok && (fixed.parts || fixed.report.fit.fits), `${where}: ${JSON.stringify(remedy)}: ${fixed.error}`);
            if (remedy.way === 'split') assert.strictEqual(fixed.parts.length, remedy.parts, `${where}: the parts`);
            remedied++;
          }
          refused++;
        }
      } catch (e) {
        failures.push(e.message);
      }
      compared++;
    }
    // The report, with the default settings and others.
    for (const args of ['', '-p snes --gms', '--from 2 --until 4', '--loops']) {
      const r = spawnSync(tonvex, ['report', '--json', file, ...args.split(' ').filter(Boolean)], {cwd: songs});
      const w = tonvexCall(core, midi, midi.length, optionsOf(args, table), file, true);
      try {
        // A song too long is reported alike (exit status 1). One refused
        // otherwise has tonvex report's account of why; the page says why
        // in its line instead of a report.
        const cli = r.stdout.length > 0 ? JSON.parse(r.stdout.toString()) : undefined;
        if (cli && (cli.converted || cli.too_long)) {
          assert.deepStrictEqual(w.report, cli, `${file} [${args}]: the reports differ`);
          assert(w.html.includes('<svg'), `${file}: no piano roll in the report's page`);
          reports++;
        } else {
          assert(w.report === undefined, `${file}: a report where tonvex report gives none`);
        }
      } catch (e) {
        failures.push(e.message);
      }
    }
  }
  // A file above the page's limit is refused unread.
  const big = tonvexCall(core, null, table.size_max + 1, {}, 'huge.mid', false);
  if (big.ok || !/larger than the page takes/.test(big.error)) failures.push('a file above the limit: ' + JSON.stringify(big));
  // Options no command line can give, refused as usage errors, and the
  // module still converts after them.
  // (as the JSON text the page sends: too deep for Node's JSON.stringify)
  const deep = (n, inner = '1') => '['.repeat(n) + inner + ']'.repeat(n);
  const tune = fs.readFileSync(path.join(songs, 'tune.mid'));
  for (const [options, error] of [
    [`{"rate":${deep(100000)}}`, 'the options nest deeper than 64 levels'],
    [`{"tempo":{"a":${deep(63, '"]]"')}}}`, 'the options nest deeper than 64 levels'],
    [`{"tempo":{"a":${deep(62, '"[[["')}}}`,
     `--tempo takes beats per minute from 10 to 256, not '{"a":${deep(62, '"[[["')}}'`],
  ]) {
    const r = tonvexCall(core, tune, tune.length, options, 'tune.mid', false);
    if (r.ok || !r.usage || r.error !== error) failures.push(`options ${options.slice(0, 40)}: ${r.error}`);
  }
  if (!tonvexCall(core, tune, tune.length, {}, 'tune.mid', false).ok) failures.push('no song after hostile options');
  // A name that UTF-8 cannot carry as it is keeps its extension.
  for (const [name, song] of [['a\uD800.mid', 'a\uFFFD.mus'], ['a\uDC00.mid', 'a\uFFFD.mus'], ['a\0b.mid', 'a\uFFFDb.mus'],
                              ['\uD83C\uDFB5.MID', '\uD83C\uDFB5.MUS']]) {
    const r = tonvexCall(core, tune, tune.length, {}, name, false);
    if (r.name !== song) failures.push(`the name ${JSON.stringify(name)}: ${JSON.stringify(r.name)}, not ${JSON.stringify(song)}`);
  }
  fs.rmSync(out, {recursive: true, force: true});
  console.log(`${files.length} files x ${cases.length} option sets: ${compared} compared, ${songFiles} song files ` +
              `identical, ${partRuns} runs of --split or --loops with their ${partSongs} songs and lines identical, ` +
              `${refused} refusals with the same reason (${remedied} remedies that fit); ${reports} reports identical; ` +
              `${commands} commands shown that tonvex convert runs alike`);
  if (failures.length) {
    console.log(failures.slice(0, 20).join('\n'));
    console.log(`${failures.length} differences`);
    process.exit(1);
  }
}, (e) => { console.error(e); process.exit(1); });
