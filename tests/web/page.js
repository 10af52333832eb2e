'use strict';
// The page in headless Chromium, driven through the DevTools protocol over
// a pipe (no dependency): loads tonvex.html from file://, puts a song into
// the file input and waits for its line and its report with the piano roll,
// clicks its download and compares the bytes with this build's tonvex
// convert (and each part's of --loops, --split and --until, where it is
// drawn), drops a text file, a 100 MB one and a song with hostile names
// among others, checks the zip of "Download all", the names the target and
// the part give the downloads, the settings shown per target, that a part
// is forgotten on a reload, that no request left the page, that the
// report takes the width while the settings are folded and comes before
// them below 900 px, that the page does not scroll sideways at 1,280 px;
// the settings' groups and words, the command lines shown (run natively,
// the same bytes), several targets, a song's own settings, and a song too
// long whose split button gives the parts tonvex convert --split makes;
// the player (both sources sound, the playhead and the roll follow, the
// switch keeps the moment, the first sound within a second, the driver's
// MIDI, another SoundFont remembered) and a dropped song followed as it is
// saved again; and saves screenshots in WORK_DIR. With TONVEX_CORPUS
// (openmsx's songs' folder) it also checks keep_on_rolling.mid's remedies
// on the snes and chemistry_lab.mid's sentence. With --time, each MIDI
// file given after it is dropped three times and the best time from the
// drop to its report laid out and drawn is printed; with --within MS too,
// a best time over MS fails.
//   node page.js PAGE_HTML TONVEX SONGS WORK_DIR [EXTRA_MIDI...] [--within MS] [--time MIDI...]
const fs = require('fs');
const path = require('path');
const {spawn, spawnSync} = require('child_process');
const assert = require('assert');

const argv = process.argv.slice(2);
const timed = argv.includes('--time') ? argv.splice(argv.indexOf('--time')).slice(1).map((a) => path.resolve(a)) : [];
const within = argv.includes('--within') ? +argv.splice(argv.indexOf('--within'), 2)[1] : Infinity;
const [pageHtml, tonvex, songs, work, ...extra] = argv.map((a) => path.resolve(a));

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    for (const dir of (process.env.PATH || '').split(':')) {
      const p = path.join(dir || '.', name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  }
  return null;
}

// The protocol: JSON messages ended by NUL, on fds 3 (to Chromium) and 4.
class Browser {
  constructor(binary, profile) {
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--disable-default-apps', '--mute-audio',
                  `--user-data-dir=${profile}`, '--remote-debugging-pipe', '--window-size=1280,900', 'about:blank'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.proc = spawn(binary, args, {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
    this.proc.stderr.on('data', () => {});
    this.next = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffer = Buffer.alloc(0);
    this.proc.stdio[4].on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (let end; (end = buffer.indexOf(0)) >= 0;) {
        const m = JSON.parse(buffer.subarray(0, end).toString());
        buffer = buffer.subarray(end + 1);
        if (m.id && this.pending.has(m.id)) {
          const {resolve, reject} = this.pending.get(m.id);
          this.pending.delete(m.id);
          if (m.error) reject(new Error(m.error.message)); else resolve(m.result);
        } else {
          for (const l of this.listeners) l(m);
        }
      }
    });
  }
  send(method, params = {}, sessionId) {
    const id = this.next++;
    this.proc.stdio[3].write(JSON.stringify({id, method, params, sessionId}) + '\0');
    return new Promise((resolve, reject) => this.pending.set(id, {resolve, reject}));
  }
  on(listener) { this.listeners.push(listener); }
  waitFor(test, ms, what) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('timed out waiting for ' + what)), ms);
      this.on((m) => { if (test(m)) { clearTimeout(timer); resolve(m); } });
    });
  }
  close() { this.proc.kill(); }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A zip file's entries, read from its central directory (no comment after
// it), each name checked against its local header: [{name, bytes}].
function zipEntries(zip) {
  const end = zip.length - 22;
  assert.strictEqual(zip.readUInt32LE(end), 0x06054b50, 'no end of central directory');
  const entries = [];
  for (let i = 0, at = zip.readUInt32LE(end + 16); i < zip.readUInt16LE(end + 10); i++) {
    assert.strictEqual(zip.readUInt32LE(at), 0x02014b50, 'no central directory entry');
    const size = zip.readUInt32LE(at + 20), nameLength = zip.readUInt16LE(at + 28), local = zip.readUInt32LE(at + 42);
    const name = zip.subarray(at + 46, at + 46 + nameLength).toString();
    assert.strictEqual(zip.readUInt32LE(local), 0x04034b50, 'no local header for ' + name);
    const localName = zip.readUInt16LE(local + 26), data = local + 30 + localName + zip.readUInt16LE(local + 28);
    assert.strictEqual(zip.subarray(local + 30, local + 30 + localName).toString(), name, 'the local name');
    entries.push({name, bytes: zip.subarray(data, data + size)});
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return entries;
}

async function main() {
  const binary = chromiumPath();
  if (!binary) {
    if (process.env.TONVEX_REQUIRE_BROWSER) throw new Error('no Chromium on PATH (TONVEX_REQUIRE_BROWSER is set)');
    console.log('skipped: no Chromium on PATH');
    process.exit(77);
  }
  for (const f of extra) fs.copyFileSync(f, path.join(songs, path.basename(f)));
  const profile = fs.mkdtempSync(path.join(work, 'chromium-'));
  const downloads = path.join(work, 'downloads');
  fs.rmSync(downloads, {recursive: true, force: true});
  fs.mkdirSync(downloads);
  const b = new Browser(binary, profile);
  try {
    const {targetInfos} = await b.send('Target.getTargets');
    const page = targetInfos.find((t) => t.type === 'page');
    const {sessionId: s} = await b.send('Target.attachToTarget', {targetId: page.targetId, flatten: true});
    const requests = [], dialogs = [], downloaded = new Map(), suggested = new Map();
    b.on((m) => {
      if (m.method === 'Network.requestWillBeSent') requests.push(m.params.request.url);
      if (m.method === 'Page.javascriptDialogOpening') dialogs.push(m.params.message);
      if (m.method === 'Browser.downloadWillBegin') suggested.set(m.params.guid, m.params.suggestedFilename);
      if (m.method === 'Browser.downloadProgress' && m.params.state === 'completed') downloaded.set(m.params.guid, true);
    });
    await b.send('Network.enable', {}, s);
    await b.send('Page.enable', {}, s);
    await b.send('Runtime.enable', {}, s);
    await b.send('Browser.setDownloadBehavior', {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
    await b.send('Emulation.setDeviceMetricsOverride', {width: 1280, height: 1000, deviceScaleFactor: 1, mobile: false}, s);
    // Policy violations, counted by a listener the protocol puts in before the page's own script.
    await b.send('Page.addScriptToEvaluateOnNewDocument', {source:
      'window.__violations = []; document.addEventListener("securitypolicyviolation", ' +
      '(e) => window.__violations.push(e.violatedDirective + " " + e.blockedURI));'}, s);
    // userGesture: as a person's click, for what the browser allows only then
    // (a download soon after another).
    const evaluate = async (expression, userGesture = false) => {
      const r = await b.send('Runtime.evaluate', {expression, awaitPromise: true, returnByValue: true, userGesture}, s);
      if (r.exceptionDetails) throw new Error(expression + ': ' + JSON.stringify(r.exceptionDetails));
      return r.result.value;
    };
    const until = async (expression, ms, what) => {
      const end = Date.now() + ms;
      for (;;) {
        const v = await evaluate(expression);
        if (v) return v;
        if (Date.now() > end) throw new Error('timed out waiting for ' + what);
        await sleep(20);
      }
    };
    const url = 'file://' + pageHtml;
    const loaded = b.waitFor((m) => m.method === 'Page.loadEventFired', 30000, 'the page to load');
    const navigated = Date.now();
    await b.send('Page.navigate', {url}, s);
    await loaded;
    const firstScreen = Date.now() - navigated;
    await evaluate('window.tonvex.ready');
    const started = Date.now();
    // With its synthesizer and SoundFont inside, the page stays within 8 MB.
    assert(fs.statSync(pageHtml).size <= 8 << 20, `the page is ${fs.statSync(pageHtml).size} bytes`);

    const nativeSong = (file, args = []) => {
      const out = path.join(work, 'native');
      fs.rmSync(out, {recursive: true, force: true});
      fs.mkdirSync(out);
      const r = spawnSync(tonvex, ['convert', file, '-d', out, ...args], {cwd: songs});
      const made = fs.readdirSync(out);
      return {status: r.status, err: r.stderr.toString(), name: made[0], bytes: made[0] && fs.readFileSync(path.join(out, made[0]))};
    };
    const choose = async (files) => {
      const {root} = await b.send('DOM.getDocument', {}, s);
      const {nodeId} = await b.send('DOM.querySelector', {nodeId: root.nodeId, selector: '#files'}, s);
      await b.send('DOM.setFileInputFiles', {nodeId, files}, s);
    };
    // The line of the ith song and target, in the order they are listed.
    const lineOf = (i) => `(() => { const li = document.querySelectorAll('#results .target')[${i}];
      const line = li && li.querySelector('.line'); return line && !line.classList.contains('busy') && line.textContent; })()`;
    const rollShown = `(() => { const r = document.getElementById('report').shadowRoot;
      return !!(r && r.querySelector('svg.plot')); })()`;
    const click = async (selector) => {
      const box = await evaluate(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
        e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
      for (const type of ['mousePressed', 'mouseReleased'])
        await b.send('Input.dispatchMouseEvent', {type, x: box[0], y: box[1], button: 'left', clickCount: 1}, s);
    };
    // A click where the nth element of selector is drawn, as a person makes
    // it: the element found at that point must be that one.
    const clickNth = async (selector, n) => {
      const at = await evaluate(`(() => { const e = document.querySelectorAll(${JSON.stringify(selector)})[${n}];
        e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();
        const x = r.x + r.width / 2, y = r.y + r.height / 2;
        return {x, y, hit: document.elementFromPoint(x, y) === e}; })()`);
      assert(at.hit, `${selector} #${n} is not what is drawn at its centre`);
      for (const type of ['mousePressed', 'mouseReleased'])
        await b.send('Input.dispatchMouseEvent', {type, x: at.x, y: at.y, button: 'left', clickCount: 1}, s);
    };
    // "Download all" once every line is converted again: until then it
    // leaves the stale lines out, or is not yet enabled, under load.
    const clickAll = async () => {
      await until(`(() => { const m = document.getElementById('status').textContent.match(/^(\\d+) of (\\d+) /);
        return !!m && m[1] === m[2] && !document.getElementById('all').disabled; })()`, 30000, 'every line converted');
      await clickNth('#all', 0);
    };
    // The bytes of the download after the first before, and the name it was offered under.
    const nextDownload = async (before) => {
      const end = Date.now() + 20000;
      while (downloaded.size <= before) {
        if (Date.now() > end) throw new Error('timed out waiting for a download');
        await sleep(20);
      }
      const guid = [...downloaded.keys()][before];
      return {bytes: fs.readFileSync(path.join(downloads, guid)), name: suggested.get(guid)};
    };
    // tonvex convert's name with what the page adds before the extension.
    const tagged = (name, tags) => name.replace(/(\.[^.]*)$/, tags + '$1');

    // 1. The example song through the file input: its line, its report, its download.
    const tune = path.join(songs, 'tune.mid');
    await choose([tune]);
    const line = await until(lineOf(0), 30000, "the song's line");
    // A song under 1 KB: every figure in bytes.
    assert(/^Fits: [\d,]+ of [\d,]+ bytes, [\d,]+ bytes to spare\.$/.test(line), 'the line: ' + line);
    await until(rollShown, 30000, 'the report with its piano roll');
    const reportText = await evaluate(`document.getElementById('report').shadowRoot.textContent`);
    assert(reportText.includes('tune.mid'), 'the report names the file');
    const native = nativeSong('tune.mid');
    assert.strictEqual(native.status, 0);
    await click('#results li a.download');
    const first = await nextDownload(0);
    assert.strictEqual(first.name, tagged(native.name, '.pc'));
    assert(native.bytes.equals(first.bytes), 'the downloaded song file differs from tonvex convert');

    // 2. The scripting interface gives the same bytes and the report's JSON.
    const midi = fs.readFileSync(tune);
    const scripted = await evaluate(`window.tonvex.convert(new Uint8Array(${JSON.stringify([...midi])}),
      {platform: 'snes', gms: true}, 'tune.mid').then((r) => ({ok: r.ok, name: r.name, bytes: [...r.bytes],
      error: r.error, fits: r.report.fit.fits}))`);
    const nativeSnes = nativeSong('tune.mid', ['-p', 'snes', '--gms']);
    assert(scripted.ok && scripted.fits && scripted.error === undefined, JSON.stringify(scripted).slice(0, 200));
    assert.strictEqual(scripted.name, nativeSnes.name);
    assert(Buffer.from(scripted.bytes).equals(nativeSnes.bytes), 'tonvex.convert differs from tonvex convert');

    // 3. A drop of a text file, a truncated song, an empty file and a song
    // with hostile track names: one line each, the same reasons as tonvex
    // convert, and no script of theirs runs.
    // A 100 MB file (sparse) is refused unread, without holding the page up.
    const huge = path.join(songs, 'huge.mid');
    fs.closeSync(fs.openSync(huge, 'w'));
    fs.truncateSync(huge, 100 << 20);
    const dropped = ['notes.txt', 'truncated.mid', 'huge.mid', 'empty.mid', 'random-1.mid'];
    const at = await evaluate(`(() => { const r = document.getElementById('drop').getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
    const data = {items: [], files: dropped.map((f) => path.join(songs, f)), dragOperationsMask: 1};
    for (const type of ['dragEnter', 'dragOver', 'drop'])
      await b.send('Input.dispatchDragEvent', {type, x: at[0], y: at[1], data}, s);
    for (let i = 0; i < dropped.length; i++) {
      const shown = await until(lineOf(1 + i), 30000, 'the line of ' + dropped[i]);
      if (dropped[i] === 'huge.mid') {
        assert.strictEqual(shown, 'huge.mid: larger than the page takes (16 MB)');
        continue;
      }
      const n = nativeSong(dropped[i]);
      if (n.status === 0) {
        const offered = await evaluate(`document.querySelectorAll('#results .target')[${1 + i}]
          .querySelector('a.download').download`);
        assert.strictEqual(offered, tagged(n.name, '.pc'), `${dropped[i]}: ${shown}`);
      } else {
        assert.strictEqual('tonvex: ' + shown + '\n', n.err, dropped[i] + ': not the reason tonvex convert gives');
      }
    }
    await click('#results > li:nth-child(6) button.report');
    await until(`document.getElementById('report').shadowRoot.textContent.includes('random-1.mid')
      && ${rollShown}`, 30000, 'the report of the song with hostile names');
    const hostile = await evaluate(`(() => { const r = document.getElementById('report').shadowRoot;
      return {scripts: r.querySelectorAll('script').length + document.querySelectorAll('script').length,
              text: r.textContent.includes('<script>alert(1)</script>'), title: document.title}; })()`);
    assert.deepStrictEqual(hostile, {scripts: 1, text: true, title: 'Tonvex: MIDI files to song files'});
    assert.deepStrictEqual(dialogs, [], 'a dialog opened');

    // The keyboard alone: Tab reaches the first file's Report button (past
    // the file input), and Enter on it opens that report again.
    const key = async (k, code, keyCode, text) => {
      for (const type of [text ? 'keyDown' : 'rawKeyDown', 'keyUp'])
        await b.send('Input.dispatchKeyEvent', {type, key: k, code, windowsVirtualKeyCode: keyCode,
                                                text: type === 'keyUp' ? undefined : text}, s);
    };
    await click('h1');  // where Tab starts from
    const stops = [];
    for (let i = 0; i < 12; i++) {
      await key('Tab', 'Tab', 9);
      const at = await evaluate(`(() => { const e = document.activeElement;
        return e.id || e.textContent.trim() || e.tagName; })()`);
      stops.push(at);
      if (at === 'Report' && stops.includes('files')) break;
    }
    assert(stops.includes('files') && stops[stops.length - 1] === 'Report', 'Tab stops: ' + stops.join(', '));
    await key('Enter', 'Enter', 13, '\r');
    await until(`document.getElementById('report').shadowRoot.textContent.includes('tune.mid') && ${rollShown}`,
                30000, 'the report opened with the keyboard');

    // 4. Download all: a zip of the two song files, named for their target.
    await clickAll();
    const {bytes: zipped, name: zipName} = await nextDownload(1);
    assert.strictEqual(zipName, 'songs-pc.zip');
    assert.strictEqual(zipped.readUInt32LE(0), 0x04034b50, 'not a zip file');
    assert(zipped.includes(Buffer.from('tune.pc.mus')) && zipped.includes(Buffer.from('random-1.pc.mus')),
           'names in the zip');
    assert(zipped.includes(native.bytes), 'the song file in the zip');

    // 5. Only the settings of the chosen target are shown, and a hidden
    // one is not sent: --mix set on the pc refuses nothing on the snes,
    // whose songs are named for it. Settings refused as tonvex convert
    // refuses them, and kept.
    // The settings are folded away until their summary is clicked.
    const settingsShown = `document.getElementById('target-pc').checkVisibility()`;
    assert(!await evaluate(settingsShown), 'the settings are not folded');
    await clickNth('#settings > summary', 0);
    assert(await evaluate(settingsShown), 'a click on the summary does not show the settings');
    const typeInto = async (id, text) => {
      await click('#' + id);
      await evaluate(`document.getElementById(${JSON.stringify(id)}).select()`);
      await b.send('Input.insertText', {text}, s);
    };
    // The targets ticked, and only those, as clicks on their boxes.
    const chooseTargets = (list) => evaluate(`(() => { const want = ${JSON.stringify(list)};
      for (const p of want) { const e = document.getElementById('target-' + p); if (!e.checked) e.click(); }
      for (const e of document.querySelectorAll('.targets input')) if (e.checked && !want.includes(e.value)) e.click();
      return [...document.querySelectorAll('.targets input:checked')].map((e) => e.value); })()`);
    const choosePlatform = (p) => chooseTargets([p]);
    await typeInto('opt-mix', '3');
    const targetOnly = ['mix', 'v2', 'dynamic', 'two-byte-bend', 'old-bend', 'log-volumes'];
    for (const [p, shownHere] of [['snes', ['two-byte-bend', 'log-volumes']], ['sega', ['old-bend']],
                                  ['sega-old-pal', []], ['pc', ['mix', 'v2', 'dynamic', 'log-volumes']]]) {
      await choosePlatform(p);
      const laidOut = await evaluate(`${JSON.stringify(targetOnly)}.filter((n) =>
        document.getElementById('opt-' + n).offsetParent !== null)`);
      assert.deepStrictEqual(laidOut, shownHere, 'the settings shown on ' + p);
    }
    await choosePlatform('snes');
    await until(`document.querySelector('#results li a.download')?.download === 'tune.snes.mus'`, 30000,
                'the song converted for the snes');
    assert(await evaluate(`document.getElementById('settings-error').hidden`), '--mix sent for the snes');
    await typeInto('opt-rate', '0');
    const refusal = await until(`!document.getElementById('settings-error').hidden &&
      document.getElementById('settings-error').textContent`, 10000, 'the settings to be refused');
    assert(refusal.endsWith("--rate takes a number of interrupts per second from 1 to 65535, not '0'"), refusal);
    assert(/snes/.test(await evaluate(`localStorage.getItem('tonvex.settings')`)), 'settings not stored');
    await evaluate(`document.getElementById('reset').click()`);
    await until(`document.getElementById('settings-error').hidden`, 10000, 'the default settings');
    await until(rollShown, 30000, 'the report again');

    // 6. The page's own width, and the screenshots.
    const wide = await evaluate(`document.documentElement.scrollWidth <= document.documentElement.clientWidth`);
    assert(wide, 'the page scrolls sideways at 1,280 px');
    await click('#results > li:nth-child(1) button.report');
    await until(`document.getElementById('report').shadowRoot.textContent.includes('tune.mid') && ${rollShown}`,
                30000, "the example's report");
    // Folded again, the settings leave the page's width to the report.
    await clickNth('#settings > summary', 0);
    assert(!await evaluate(settingsShown), 'a second click does not fold the settings');
    await evaluate(`window.scrollTo(0, 0)`);
    const shot = async (name, width, height) => {
      await b.send('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor: 1, mobile: false}, s);
      await sleep(200);
      const {data: png} = await b.send('Page.captureScreenshot', {format: 'png'}, s);
      fs.writeFileSync(path.join(work, name), Buffer.from(png, 'base64'));
    };
    await shot('page-1280.png', 1280, 1000);
    const widths = await evaluate(`[document.getElementById('report-box').getBoundingClientRect().width,
      document.getElementById('report').shadowRoot.getElementById('roll-box').getBoundingClientRect().width]`);
    assert(widths[0] >= 1000, `the report is ${widths[0]} px wide at 1,280 px`);
    // Below 900 px: the songs, their report, then the settings.
    const tops = `['pick', 'report-box', 'settings'].map((id) => document.getElementById(id).getBoundingClientRect().top)`;
    await shot('page-800.png', 800, 1000);
    const narrowTops = await evaluate(tops);
    assert(narrowTops[0] < narrowTops[1] && narrowTops[1] < narrowTops[2], 'the order at 800 px: ' + narrowTops);
    await shot('page-narrow.png', 640, 1000);
    assert(await evaluate(`document.documentElement.scrollWidth <= document.documentElement.clientWidth`),
           'the page scrolls sideways at 640 px');
    console.log(`at 1,280 px the report is ${widths[0]} px wide, its roll ${widths[1]} px`);

    // The page as the README shows it: the example song and its report.
    await evaluate(`document.getElementById('clear').click()`);
    await choose([tune]);
    await until(`${rollShown} && document.getElementById('report').shadowRoot.textContent.includes('tune.mid')`,
                30000, "the example's report alone");
    await evaluate(`window.scrollTo(0, 0)`);
    await shot('page-example.png', 1280, 1700);

    // 7. Timings: from dropping a file to its report with the roll laid
    // out and a frame drawn, the best of three.
    const drawn = `new Promise((done) => { document.getElementById('report').shadowRoot.querySelector('svg.plot')
      .getBoundingClientRect(); requestAnimationFrame(() => requestAnimationFrame(() => done(true))); })`;
    for (const f of timed) {
      const times = [];
      for (let run = 0; run < 3; run++) {
        await evaluate(`document.getElementById('clear').click()`);
        const one = {items: [], files: [f], dragOperationsMask: 1};
        const t0 = Date.now();
        for (const type of ['dragEnter', 'dragOver', 'drop'])
          await b.send('Input.dispatchDragEvent', {type, x: at[0], y: at[1], data: one}, s);
        await until(lineOf(0), 120000, 'the line of ' + f);
        await until(rollShown, 120000, 'the report of ' + f);
        await evaluate(drawn);
        times.push(Date.now() - t0);
      }
      const best = Math.min(...times);
      console.log(`${path.basename(f)} (${fs.statSync(f).size} bytes): ${best} ms from the drop to the report drawn ` +
                  `(best of ${times.join(', ')} ms)` + (within < Infinity ? `, goal ${within} ms` : ''));
      assert(best <= within, `${path.basename(f)}: ${best} ms from the drop to the report, over ${within} ms`);
    }

    // 8. --loops and --split in the form: a link per song, each clicked
    // where it is drawn, named and made as tonvex convert makes them;
    // --split through the scripting interface too.
    const nativeParts = (file, args) => {
      nativeSong(file, args);
      const out = path.join(work, 'native');
      return fs.readdirSync(out).sort().map((n) => ({name: n, bytes: fs.readFileSync(path.join(out, n))}));
    };
    await evaluate(`document.getElementById('clear').click()`);
    await evaluate(`(() => { const l = document.getElementById('opt-loops'); l.checked = true;
      l.dispatchEvent(new Event('change')); })()`);
    await choose([path.join(songs, 'loop-markers.mid')]);
    const loopLine = await until(lineOf(0), 30000, 'the line of the loop');
    assert(/^loop-markers\.mid: loop by loopStart\/loopEnd markers/.test(loopLine), 'the loop line: ' + loopLine);
    const forPc = (songs) => songs.map((p) => ({name: tagged(p.name, '.pc'), bytes: p.bytes}));
    const loops = forPc(nativeParts('loop-markers.mid', ['--loops']));
    const names = await evaluate(`[...document.querySelectorAll('#results li a.download')].map((a) => a.download)`);
    assert.deepStrictEqual(names.slice().sort(), loops.map((p) => p.name), 'the loop songs\' names');
    const saveEach = async (native, names) => {
      for (let i = 0; i < names.length; i++) {
        const before = downloaded.size;
        await clickNth('#results li a.download', i);
        const got = await nextDownload(before);
        assert.strictEqual(got.name, names[i]);
        assert(got.bytes.equals(native.find((p) => p.name === names[i]).bytes),
               names[i] + ' differs from tonvex convert');
      }
    };
    await saveEach(loops, names);
    await evaluate(`document.getElementById('reset').click()`);
    await evaluate(`document.getElementById('clear').click()`);
    await evaluate(`(() => { const l = document.getElementById('opt-split'); l.checked = true;
      l.dispatchEvent(new Event('change')); })()`);
    await choose([path.join(songs, 'too-long.mid')]);
    await until(`(${lineOf(0)} || '').includes('parts, cut at bars')`, 30000, 'the line of the split');
    const parts = forPc(nativeParts('too-long.mid', ['--split']));
    const partNames = await evaluate(`[...document.querySelectorAll('#results li a.download')].map((a) => a.download)`);
    assert.deepStrictEqual(partNames, parts.map((p) => p.name), 'the split parts\' links');
    await saveEach(parts, partNames);
    await evaluate(`window.scrollTo(0, 0)`);
    await shot('page-split.png', 1280, 900);
    // A real song in parts too (music009's six, where the run has it): each link its own part.
    for (const f of timed) {
      await evaluate(`document.getElementById('clear').click()`);
      await choose([f]);
      await until(`(${lineOf(0)} || '').includes('parts, cut at bars')`, 60000, 'the line of the split of ' + f);
      const real = forPc(nativeParts(f, ['--split']));
      const realNames = await evaluate(`[...document.querySelectorAll('#results li a.download')].map((a) => a.download)`);
      assert.deepStrictEqual(realNames, real.map((p) => p.name), `the parts' links of ${path.basename(f)}`);
      await saveEach(real, realNames);
      console.log(`${path.basename(f)} split: ${real.length} links, each saving its own part`);
    }
    await evaluate(`document.getElementById('reset').click()`);
    const long = fs.readFileSync(path.join(songs, 'too-long.mid'));
    const split = await evaluate(`window.tonvex.convert(new Uint8Array(${JSON.stringify([...long])}), {split: true},
      'too-long.mid').then((r) => r.parts.map((p) => ({name: p.name, bytes: [...p.bytes]})))`);
    const splitNative = nativeParts('too-long.mid', ['--split']);
    assert.deepStrictEqual(split.map((p) => p.name), splitNative.map((p) => p.name), 'the split parts\' names');
    split.forEach((p, i) => assert(Buffer.from(p.bytes).equals(splitNative[i].bytes), p.name + ' differs'));
    console.log(`--loops: ${names.length} downloads, --split: ${split.length} parts, as tonvex convert writes them`);

    // 8b. A song whose scan of chunks ends early: the page's report lists the
    // tracks lost first, where convert warns of them.
    await evaluate(`document.getElementById('clear').click()`);
    await choose([path.join(songs, 'lost-track.mid')]);
    await until(`(() => { const r = document.getElementById('report').shadowRoot;
      const first = r && r.querySelector('#changes + table tr[data-id]');
      return !!first && first.dataset.id === 'tracks_lost' && first.textContent.includes('chunk "MTr\\\\x00" at byte 34');
    })()`, 30000, 'the report of lost-track.mid with the tracks lost first');
    const warned = await evaluate(`document.querySelector('#results .warning').textContent`);
    assert.strictEqual('tonvex: lost-track.mid: ' + warned.replace(/^W/, 'w') + '\n', nativeSong('lost-track.mid').err,
                       'the warning differs from tonvex convert\'s');

    // 9. A part set in the form: said on the song's line and in its
    // download's name, made as tonvex convert makes it; forgotten on a
    // reload, while the other settings are kept.
    await evaluate(`document.getElementById('clear').click()`);
    await clickNth('#settings > summary', 0);
    // A first report, short, follows the songs closely, however long the open panel beside them.
    await choose([path.join(songs, 'notes.txt')]);
    await until(`document.getElementById('report').shadowRoot.textContent.startsWith('No report')`, 30000, 'a short report');
    const gap = await evaluate(`document.getElementById('report-box').getBoundingClientRect().top -
      document.getElementById('pick').getBoundingClientRect().bottom`);
    assert(gap > 0 && gap < 30, `${gap} px between the songs and the first report`);
    await evaluate(`document.getElementById('clear').click()`);
    await typeInto('opt-rate', '70');
    const setPart = async (from, until) => {
      for (const [id, text] of [['opt-from', from], ['opt-until', until]]) {
        await typeInto(id, text);
        if (!text) await key('Backspace', 'Backspace', 8);
      }
    };
    await setPart('', '3');
    await choose([tune]);
    const partLine = await until(lineOf(0), 30000, 'the line of the part');
    const nativePart = nativeSong('tune.mid', ['--rate', '70', '--until', '3']);
    assert(/^Bars 1–2 only\. Fits: .* to spare\.$/.test(partLine), 'the part line: ' + partLine);
    await clickNth('#results li a.download', 0);
    const part = await nextDownload(downloaded.size);
    assert.strictEqual(part.name, 'tune.bars-1-2.pc.mus');
    assert(part.bytes.equals(nativePart.bytes), 'the part differs from tonvex convert');
    assert(part.bytes.length < native.bytes.length, 'the part is the whole song');
    await evaluate(`window.scrollTo(0, 0)`);
    await shot('page-part.png', 1280, 700);  // the settings open beside the songs
    for (const [from, to, name, said] of [
      ['2', '', 'tune.bars-2-end.pc.mus', 'Bars 2 to the end only.'],
      ['2:3', '4:2', 'tune.bars-2.3-4.1.pc.mus', 'Bars 2:3–4:1 only.'],
      ['3', '4', 'tune.bars-3-3.pc.mus', 'Bar 3 only.'],
    ]) {
      await setPart(from, to);
      await until(`document.querySelector('#results li a.download')?.download === ${JSON.stringify(name)}`, 30000,
                  'the download named ' + name);
      assert.strictEqual(await evaluate(`document.querySelector('#results .part').textContent`), said + ' ');
    }
    // Not stored, and forgotten where an earlier page stored it.
    const stored = JSON.parse(await evaluate(`localStorage.getItem('tonvex.settings')`));
    assert(stored.rate === '70' && !('from' in stored) && !('until' in stored), JSON.stringify(stored));
    await evaluate(`localStorage.setItem('tonvex.settings', JSON.stringify({rate: '70', until: '3'}))`);
    const violations = await evaluate('window.__violations');
    const reloaded = b.waitFor((m) => m.method === 'Page.loadEventFired', 30000, 'the page to load again');
    await b.send('Page.reload', {}, s);
    await reloaded;
    const kept = await until(`window.tonvex && document.getElementById('opt-until') &&
      ['from', 'until', 'rate'].map((n) => document.getElementById('opt-' + n).value)`, 30000, 'the form again');
    assert.deepStrictEqual(kept, ['', '', '70'], 'the part forgotten, the rate kept');

    // 10. The settings in groups, in a musician's words, each flag small
    // beside its words; a setting the page has no words for shows by its
    // flag. The command line shown is what tonvex convert takes: run, it
    // writes the bytes the page offers, for each target.
    await evaluate(`document.getElementById('reset').click()`);
    if (!await evaluate(settingsShown)) await clickNth('#settings > summary', 0);
    const form = await evaluate(`[...document.querySelectorAll('#form fieldset')].map((f) => ({
      group: f.querySelector('legend').textContent,
      rows: [...f.querySelectorAll('label.setting, div.setting')].map((l) => ({
        words: l.firstChild.textContent, flag: (l.querySelector('code.flag') || {}).textContent}))}))`);
    assert.deepStrictEqual(form.map((f) => f.group), ['Target', 'Timing', 'The end of the song', 'Part of the song',
                                                      'Loops and parts', 'Drums and voices'], 'the groups');
    const rowsOf = Object.fromEntries(form.flatMap((f) => f.rows.map((r) => [r.flag, {group: f.group, words: r.words}])));
    for (const [flag, group] of [['--platform', 'Target'], ['--rate', 'Timing'], ['--drop-end-silence', 'The end of the song'],
                                 ['--until', 'Part of the song'], ['--loops', 'Loops and parts'], ['--split', 'Loops and parts'],
                                 ['--mix', 'Drums and voices']])
      assert.strictEqual(rowsOf[flag] && rowsOf[flag].group, group, flag + ' is not under ' + group);
    for (const f of form) for (const r of f.rows)
      assert(!/--|parlok|STEM|\.EXT/.test(r.words) && r.flag, `a setting named "${r.words}" (${r.flag})`);
    await chooseTargets(['pc', 'snes']);
    await typeInto('opt-rate', '70');
    await evaluate(`document.getElementById('opt-two-byte-bend').click()`);
    await evaluate(`document.getElementById('clear').click()`);
    await choose([tune]);
    const bothNames = `[...document.querySelectorAll('#results a.download')].map((a) => a.download).join(' ')`;
    await until(`${bothNames} === 'tune.pc.mus tune.snes.mus'`, 30000, 'the song for both targets');
    await clickNth('#command-show', 0);
    const commands = (await until(`(() => { const t = document.getElementById('command').textContent;
      return t.includes('--two-byte-bend') && t; })()`, 10000, 'the command lines')).split('\n');
    assert.deepStrictEqual(commands, ['tonvex convert --platform pc --rate 70 song.mid',
                                      'tonvex convert --platform snes --rate 70 --two-byte-bend song.mid'], 'the commands');
    await evaluate(`window.scrollTo(0, 0)`);
    await shot('page-settings.png', 1280, 2000);  // every group, and the command lines
    await b.send('Emulation.setDeviceMetricsOverride', {width: 1280, height: 1000, deviceScaleFactor: 1, mobile: false}, s);
    for (const [i, command] of commands.entries()) {
      const words = command.split(' ');
      assert.deepStrictEqual(words.slice(0, 2), ['tonvex', 'convert']);
      const ran = nativeSong('tune.mid', words.slice(2, -1));
      const before = downloaded.size;
      await clickNth('#results a.download', i);
      const got = await nextDownload(before);
      assert(ran.status === 0 && got.bytes.equals(ran.bytes), `${command} writes other bytes than ${got.name}`);
    }
    await clickNth('#command-show', 0);

    // 11. Several targets: a line per target, each named for it, and one
    // folder per target in songs.zip.
    await chooseTargets(['pc', 'snes', 'sega']);
    await choose([path.join(songs, 'level1.mid')]);
    const names3 = 'tune.pc.mus tune.snes.mus tune.sega.mus level1.pc.mus level1.snes.mus level1.sega.mus';
    await until(`${bothNames} === ${JSON.stringify(names3)}`, 30000, 'two songs for three targets');
    const targetsShown = await evaluate(`[...document.querySelectorAll('#results .target-name')].map((e) => e.textContent)`);
    assert.deepStrictEqual(targetsShown, ['PC', 'SNES', 'SEGA', 'PC', 'SNES', 'SEGA'], 'the lines per target');
    await evaluate(`window.scrollTo(0, 0)`);
    await shot('page-targets-1280.png', 1280, 1000);
    await shot('page-targets-800.png', 800, 1000);
    await b.send('Emulation.setDeviceMetricsOverride', {width: 1280, height: 1000, deviceScaleFactor: 1, mobile: false}, s);
    await clickAll();
    const all3 = await nextDownload(downloaded.size);
    assert.strictEqual(all3.name, 'songs.zip');
    for (const n of names3.split(' ')) {
      const platform = n.split('.').slice(-2)[0];
      assert(all3.bytes.includes(Buffer.from(platform + '/' + n)), n + ' not in its folder in the zip');
    }

    // 12. A setting of one song's own: only its lines change, and the
    // song's line says what differs from the common settings.
    await chooseTargets(['pc']);
    await until(`${bothNames} === 'tune.pc.mus level1.pc.mus'`, 30000, 'one target again');
    await clickNth('#results .own-button', 0);
    await clickNth('#own-0-gms', 0);
    await until(`${bothNames} === 'tune.pc.gms level1.pc.mus'`, 30000, 'the .GMS form for the first song only');
    const ownLine = await evaluate(`document.querySelector('#results .own-line').textContent`);
    assert.strictEqual(ownLine, 'This song: old .GMS file form');
    const ownGms = nativeSong('tune.mid', ['--rate', '70', '--gms']);
    await clickNth('#results a.download', 0);
    assert((await nextDownload(downloaded.size)).bytes.equals(ownGms.bytes), "the song's own settings");
    // A part of one song's own is said on its line and in its name, and not on the other's.
    await clickNth('#results .own-button', 1);
    await typeInto('own-1-until', '3');
    await until(`${bothNames} === 'tune.pc.gms level1.bars-1-2.pc.mus'`, 30000, 'the part of the second song');
    const partsSaid = await evaluate(`[...document.querySelectorAll('#results .target .line')].map((l) =>
      (l.querySelector('.part') || {}).textContent || '')`);
    assert.deepStrictEqual(partsSaid, ['', 'Bars 1–2 only. '], 'the part said on its line alone');
    const ownCommand = await evaluate(`document.querySelectorAll('#results .own pre')[1].textContent`);
    assert.strictEqual(ownCommand, 'tonvex convert --platform pc --rate 70 --until 3 level1.mid');
    await evaluate(`window.scrollTo(0, 0)`);
    await shot('page-own.png', 1280, 900);
    await clickNth('#results .own-reset', 0);
    await until(`${bothNames} === 'tune.pc.mus level1.bars-1-2.pc.mus'`, 30000, 'the common settings again');

    // 13. A song too long: the limit that binds, in words, and what makes
    // it fit as buttons; no command line. A click applies it to that song,
    // which converts again and fits.
    await evaluate(`document.getElementById('reset').click()`);
    await evaluate(`document.getElementById('clear').click()`);
    const refusedSongs = [path.join(songs, 'too-long.mid')];
    const corpus = process.env.TONVEX_CORPUS;  // openmsx's songs, where a run has them
    if (corpus) refusedSongs.push(path.join(corpus, 'keep_on_rolling.mid'), path.join(corpus, 'chemistry_lab.mid'));
    await choose(refusedSongs);
    const tooLong = await until(lineOf(0), 30000, 'the line of the song too long');
    const remedies = await evaluate(`[...document.querySelectorAll('#results > li')[0].querySelectorAll('.remedy')]
      .map((b) => b.textContent)`);
    assert(/^Too long: .* \([\d.,]+ (KB|bytes) over\)\.$/.test(tooLong), 'the refusal: ' + tooLong);
    for (const said of [tooLong, ...remedies]) assert(!/--|tonvex /.test(said), 'a command line in ' + said);
    const splitButton = remedies.findIndex((t) => /^Split into \d+ parts$/.test(t));
    assert(splitButton >= 0 && remedies.some((t) => /^Convert bars 1–\d+$/.test(t)), 'the remedies: ' + remedies);
    await evaluate(`window.scrollTo(0, 0)`);
    await shot('page-refusal.png', 1280, 900);
    await clickNth('#results > li:nth-child(1) .remedy', splitButton);
    const count = Number(/\d+/.exec(remedies[splitButton])[0]);
    await until(`(${lineOf(0)} || '').includes('${count} parts, cut at bars')`, 30000, 'the song split');
    const splitParts = await evaluate(`[...document.querySelectorAll('#results > li')[0].querySelectorAll('a.download')]
      .map((a) => a.download)`);
    const nativeSplit = forPc(nativeParts('too-long.mid', ['--split']));
    assert.deepStrictEqual(splitParts, nativeSplit.map((p) => p.name), 'the parts of the split');
    assert.strictEqual(await evaluate(`document.querySelector('#results .own-line').textContent`),
                       'This song: in parts that each fit');
    if (corpus) {
      // keep_on_rolling.mid on the snes: fits as .GMS, in 2 parts, or up to bar 78.
      await chooseTargets(['snes']);
      const keep = await until(`(${lineOf(1)} || '').startsWith('Too long') && ${lineOf(1)}`, 60000, 'keep_on_rolling');
      assert.strictEqual(keep, 'Too long: the instrument list would start at 35.5 KB, past the 32 KB a .MUS ' +
                               'header can point to (2.8 KB over).');
      const keepRemedies = await evaluate(`[...document.querySelectorAll('#results > li')[1].querySelectorAll('.remedy')]
        .map((b) => b.textContent)`);
      assert.deepStrictEqual(keepRemedies, ['Fits as .GMS', 'Split into 2 parts', 'Convert bars 1–78']);
      await clickNth('#results > li:nth-child(2) .remedy', 2);
      const kept78 = await until(`(${lineOf(1)} || '').startsWith('Bars') && ${lineOf(1)}`, 60000, 'bars 1–78');
      assert(/^Bars 1–78 only\. Fits: .* to spare\.$/.test(kept78), kept78);
      assert.strictEqual(await evaluate(`document.querySelectorAll('#results > li')[1].querySelector('a.download').download`),
                         'keep_on_rolling.bars-1-78.snes.mus');
      await chooseTargets(['pc']);
      assert.strictEqual(await until(lineOf(2), 60000, 'chemistry_lab'), 'Fits: 7.9 KB of 32 KB, 24.8 KB to spare.');
      console.log('openmsx: keep_on_rolling.mid fits in bars 1–78, chemistry_lab.mid: 7.9 KB of 32 KB');
    }

    // 14. The player: both sources play at once, the playhead moves and the
    // roll scrolls with it, the switch keeps the moment, a click on the roll
    // goes there, and the first sound of a ten-minute song comes within a
    // second of Play. The MIDI of what the driver plays is tvxdump --midi's;
    // another SoundFont is taken and remembered, a file that is not one is not.
    await evaluate(`document.getElementById('clear').click(); document.getElementById('reset').click()`);
    const player = (key) => evaluate(`document.getElementById('player').dataset[${JSON.stringify(key)}]`);
    const tenMinutes = path.join(songs, 'ten-minutes.mid');
    await choose([tenMinutes]);
    await until(`${rollShown} && !document.getElementById('player').hidden`, 30000, 'the player');
    await until(`document.getElementById('player').dataset.ready === 'true'`, 30000, 'the SoundFont in both synthesizers');
    await clickNth('#play', 0);
    const firstSound = +await until(`document.getElementById('player').dataset.firstSound`, 5000, 'the first sound');
    assert(firstSound <= 1000, `the first sound came ${firstSound} ms after Play`);
    await until(`+document.getElementById('player').dataset.time > 1.5`, 10000, 'the playhead to move');
    assert.strictEqual(await player('sources'), '2', 'both sources play');
    const rendered = +await player('rendered');
    assert(rendered > 1.5 && rendered < 12, `the sound is made to ${rendered} s of the song's 600 s`);
    assert.strictEqual(await until(`document.getElementById('player').dataset.loud === 'converted written' &&
      document.getElementById('player').dataset.loud`, 5000, 'sound from both'), 'converted written');
    const headAt = `parseFloat(document.getElementById('report').shadowRoot.querySelector('svg.plot line.playhead')
      .getAttribute('x1'))`;
    assert(await evaluate(headAt) > 0, 'the playhead is not drawn on the roll');
    const before = +await player('time');
    await clickNth('#player .source', 0);
    assert.strictEqual(await player('source'), 'written');
    const after = +await player('time');
    assert(after >= before && after - before < 0.5, `the switch moved the moment from ${before} to ${after}`);
    // In the roll: the widest zoom, then a click near the right edge of what is in view.
    const inRoll = async (script) => {
      const at = await evaluate(`(() => { const r = document.getElementById('report').shadowRoot; ${script} })()`);
      for (const type of ['mousePressed', 'mouseReleased'])
        await b.send('Input.dispatchMouseEvent', {type, x: at.x, y: at.y, button: 'left', clickCount: 1}, s);
      return at;
    };
    await inRoll(`const l = r.querySelector('label[for=zoom-4]'); l.scrollIntoView({block: 'center'});
      const b = l.getBoundingClientRect(); return {x: b.x + b.width / 2, y: b.y + b.height / 2};`);
    await until(`document.getElementById('report').shadowRoot.getElementById('zoom-4').checked`, 5000, 'the zoom');
    await clickNth('#play', 0);  // paused, the roll keeps still under the click
    const seek = await inRoll(`const box = r.getElementById('roll-box'), svg = r.querySelector('svg.plot');
      box.scrollIntoView({block: 'center'}); const b = box.getBoundingClientRect(), p = svg.getBoundingClientRect();
      const x = b.x + 0.9 * b.width; return {x, y: b.y + b.height / 2, t: (x - p.x) / p.width * +svg.dataset.seconds};`);
    const sought = +await until(`document.getElementById('player').dataset.time`, 5000, 'the seek');
    assert(Math.abs(sought - seek.t) < 0.05, `the click at ${seek.t.toFixed(2)} s went to ${sought} s`);
    await clickNth('#play', 0);
    await until(`(() => { const r = document.getElementById('report').shadowRoot, box = r.getElementById('roll-box');
      const p = r.querySelector('svg.plot').getBoundingClientRect(), b = box.getBoundingClientRect();
      const x = p.x + ${headAt} / 100 * p.width;
      return box.scrollLeft > 0 && x >= b.x && x <= b.x + b.width; })()`, 5000, 'the roll to scroll with the playhead');
    await clickNth('#play', 0);
    assert.strictEqual(await player('playing'), 'false');
    // The player stays in view over the roll (the settings folded, the report at full width).
    const toRoll = `document.getElementById('settings').open = false;
      document.getElementById('report').shadowRoot.getElementById('roll').scrollIntoView()`;
    await evaluate(toRoll);
    await shot('page-player.png', 1280, 1000);
    await evaluate(toRoll);
    await shot('page-player-800.png', 800, 1000);
    await b.send('Emulation.setDeviceMetricsOverride', {width: 1280, height: 1000, deviceScaleFactor: 1, mobile: false}, s);
    // What the driver plays, as MIDI.
    const nativeTen = nativeSong('ten-minutes.mid');
    const songPath = path.join(work, 'ten-minutes.mus'), dumped = path.join(work, 'ten-minutes.driver.mid');
    fs.writeFileSync(songPath, nativeTen.bytes);
    const dump = spawnSync(path.join(path.dirname(tonvex), 'tvxdump'), ['--midi', dumped, songPath]);
    assert.strictEqual(dump.status, 0, dump.stderr.toString());
    await clickNth('#driver-midi', 0);
    const driverMidi = await nextDownload(downloaded.size);
    assert.strictEqual(driverMidi.name, 'ten-minutes.pc.mid');
    assert(driverMidi.bytes.equals(fs.readFileSync(dumped)), "the driver's MIDI differs from tvxdump --midi");
    // Another SoundFont, kept over a reload; a file that is not one is refused.
    const setFont = async (file) => {
      const {root} = await b.send('DOM.getDocument', {}, s);
      const {nodeId} = await b.send('DOM.querySelector', {nodeId: root.nodeId, selector: '#soundfont-file'}, s);
      await b.send('DOM.setFileInputFiles', {nodeId, files: [file]}, s);
    };
    const note = `document.getElementById('player-note').textContent`;
    await setFont(path.join(songs, 'notes.txt'));
    await until(`${note}.startsWith('notes.txt is not a SoundFont')`, 5000, 'the refusal of a text file');
    const ownFont = fs.realpathSync('/usr/share/sounds/sf2/TimGM6mb.sf2');
    await setFont(ownFont);
    await until(`${note} === 'Played with ${path.basename(ownFont)}.' &&
      document.getElementById('player').dataset.kept`, 10000, 'the SoundFont chosen and kept');
    // 15. A dropped song is followed: saved again, it is converted again and
    // redrawn within a second, keeping the zoom, and one line says what changed.
    await evaluate(`document.getElementById('clear').click()`);
    const followedPath = path.join(work, 'followed.mid');
    fs.copyFileSync(tune, followedPath);
    const dropAt = await evaluate(`(() => { window.scrollTo(0, 0); const r = document.getElementById('drop').getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
    for (const type of ['dragEnter', 'dragOver', 'drop'])
      await b.send('Input.dispatchDragEvent', {type, x: dropAt[0], y: dropAt[1],
        data: {items: [], files: [followedPath], dragOperationsMask: 1}}, s);
    await until(`${rollShown} && document.querySelector('#results .follow input')?.checked`, 30000, 'the followed song');
    await inRoll(`const l = r.querySelector('label[for=zoom-2]'); l.scrollIntoView({block: 'center'});
      const b = l.getBoundingClientRect(); return {x: b.x + b.width / 2, y: b.y + b.height / 2};`);
    await until(`document.getElementById('report').shadowRoot.getElementById('zoom-2').checked`, 5000, 'the zoom');
    const oldLine = await evaluate(lineOf(0));
    const saved = Date.now();
    fs.writeFileSync(followedPath, fs.readFileSync(path.join(songs, 'NOTES.MID')));
    const changed = await until(`document.querySelector('#results .changed')?.textContent`, 5000, 'the change to be seen');
    const redrawn = Date.now() - saved;
    assert(redrawn <= 1000, `the saved song was converted again and redrawn in ${redrawn} ms`);
    assert(/^Saved again at \d\d:\d\d:\d\d: [\d,]+ bytes of MIDI \(\+[\d,]+\); the song [\d,]+ bytes \(\+[\d,]+\), fits, /.test(changed),
           'the change line: ' + changed);
    assert.notStrictEqual(await evaluate(lineOf(0)), oldLine, 'the line is the old one');
    assert(await evaluate(`document.getElementById('report').shadowRoot.getElementById('zoom-2').checked &&
      document.getElementById('report').shadowRoot.textContent.includes('5 tracks')`), 'the zoom or the new report');
    console.log(`follow: saved again, converted and redrawn in ${redrawn} ms: ${changed}`);

    // 16. A request that fails holds up none after it: options nested
    // too deep for the browser to pass on, options that are no JSON, and a
    // file deleted before the page reads it are each answered in one line,
    // and the file after them converts.
    await evaluate(`document.getElementById('clear').click()`);
    const hostileOptions = await evaluate(`(() => { let deep = 1; for (let i = 0; i < 3000; i++) deep = [deep];
      const cycle = {}; cycle.cycle = cycle;
      const answers = Promise.all([{rate: deep}, cycle, {rate: NaN}].map((o) =>
        window.tonvex.convert(new Uint8Array(0), o).then((r) => [r.ok, r.usage, r.error])));
      return Promise.race([answers, new Promise((done) => setTimeout(() => done('no answer in 10 s'), 10000))]); })()`);
    assert.deepStrictEqual(hostileOptions, [[false, true, 'the options nest deeper than 64 levels'],
                                            [false, true, 'the options are not a JSON object'],
                                            [false, true, '--rate takes a number of interrupts per second from ' +
                                                          "1 to 65535, not 'NaN'"]], 'hostile options');
    const vanished = path.join(work, 'vanished.mid');
    fs.copyFileSync(tune, vanished);
    fs.rmSync(vanished);
    await choose([vanished, tune]);
    assert.strictEqual(await until(lineOf(0), 30000, 'the line of the vanished file'),
                       'vanished.mid: could not be read (it was moved or changed while read): drop it again');
    assert(/^Fits: /.test(await until(lineOf(1), 30000, 'the file after the one that vanished')), 'not converted');
    console.log('a file gone before its read and hostile options are answered; the next file converts');

    // 17. The zip's entries: one name each, however alike the files' names
    // (matched as a case-blind file system matches them), none with a path
    // separator or a dot segment in it.
    await evaluate(`document.getElementById('clear').click()`);
    const alike = ['a/a.mid', 'b/a.mid', 'a/..\\..\\evil.mid', 'a/a_b.mid', 'a/a\\b.mid', 'a/A.MID']
      .map((f) => path.join(work, 'alike', f));
    for (const f of alike) {
      fs.mkdirSync(path.dirname(f), {recursive: true});
      fs.copyFileSync(tune, f);
    }
    await choose(alike);
    await until(`document.querySelectorAll('#results a.download').length === ${alike.length}`, 30000, 'alike names');
    await clickAll();
    const entries = zipEntries((await nextDownload(downloaded.size)).bytes);
    assert.deepStrictEqual(entries.map((e) => e.name), ['a.pc.mus', 'a.pc (2).mus', 'evil.pc.mus', 'a_b.pc.mus',
                                                        'a_b.pc (2).mus', 'A.pc (3).MUS'], 'the zip entries');
    for (const e of entries) assert(e.bytes.equals(native.bytes), e.name + ' in the zip differs');
    fs.rmSync(path.join(work, 'alike'), {recursive: true, force: true});

    // 18. A setting changed quickly, several times, on a few songs for two
    // targets: no line shows a result made with other settings than the
    // ones stored (a line converting again is marked, its links out of
    // reach), and "Download all" holds only songs made with them, while
    // a song converts again for its own settings too.
    await evaluate(`document.getElementById('clear').click()`);
    await chooseTargets(['pc', 'snes']);
    const few = ['ten-minutes.mid', 'rich.mid', 'tune.mid', 'level1.mid'];
    await choose(few.map((f) => path.join(songs, f)));
    const current = `(() => { const gms = JSON.parse(localStorage.getItem('tonvex.settings')).gms === true;
      const lines = [...document.querySelectorAll('#results .target')].map((t) => ({
        stale: t.classList.contains('stale'), line: t.querySelector('.line').textContent,
        links: [...t.querySelectorAll('a.download')]
          .map((a) => ({name: a.download, reachable: a.hasAttribute('href')}))}));
      const commands = [...document.querySelectorAll('#results .own pre')].flatMap((p) => p.textContent.split('\\n'))
        .filter(Boolean);
      const wrong = lines.filter((l) => l.stale
        ? l.links.some((a) => a.reachable) || !l.line.startsWith('converting again')
        : l.links.some((a) => a.name.endsWith('.gms') !== gms));
      const wrongCommands = commands.filter((c) => c.includes(' --gms ') !== gms);
      return {gms, wrong, wrongCommands, settled: lines.every((l) => !l.stale && l.links.length === 1)}; })()`;
    await until(`${current}.settled`, 60000, 'the few songs');
    let checked = 0;
    const look = async () => {
      const now = await evaluate(current);
      assert.deepStrictEqual([now.wrong, now.wrongCommands], [[], []], 'lines of other settings, gms ' + now.gms);
      checked++;
      return now;
    };
    for (let i = 0; i < 5; i++) {
      await evaluate(`document.getElementById('opt-gms').click()`);
      await look();
      await sleep(10);
      await look();
    }
    const toggled = Date.now();
    for (let now = await look(); !(now.gms && now.settled); now = await look()) {
      if (Date.now() - toggled > 60000) throw new Error('timed out waiting for the songs after the toggles');
      await sleep(20);
    }
    const settledIn = Date.now() - toggled;
    // The first song's own setting: its lines convert again while the zip is made.
    await clickNth('#results .own-button', 0);
    const zipWhileStale = `new Promise((done) => { document.getElementById('own-0-split').click();
      setTimeout(() => { document.getElementById('all').click(); done(); }, 0); })`;
    // Under a heavy load the browser has held this download back once in
    // many runs: the step is then made once more (the box back, the first
    // song's lines stale again), and said.
    let stale, zipped18;
    for (let attempt = 1; ; attempt++) {
      const before = downloaded.size;
      await evaluate(zipWhileStale, true);
      stale = await evaluate(`[...document.querySelectorAll('#results .target.stale')].length`);
      try {
        zipped18 = zipEntries((await nextDownload(before)).bytes).map((e) => e.name);
        break;
      } catch (e) {
        if (attempt === 2) throw e;
        console.log('the zip made while a song converted again did not come; the step once more');
        await until(`!document.querySelector('#results .target.stale')`, 30000, 'the lines converted again');
      }
    }
    assert.deepStrictEqual([stale, zipped18], [2, few.slice(1).flatMap((f) =>
      ['pc', 'snes'].map((p) => `${p}/${f.replace('.mid', `.${p}.gms`)}`))],
    'the zip while the first song converts again');
    console.log(`settings toggled 5 times on ${few.length} songs for 2 targets: every line current or marked ` +
                `(${checked} looks), settled ${settledIn} ms after the last; the zip left out ${stale} stale lines`);

    violations.push(...await evaluate('window.__violations'));
    const again = b.waitFor((m) => m.method === 'Page.loadEventFired', 30000, 'the page to load again');
    await b.send('Page.reload', {}, s);
    await again;
    await evaluate('window.tonvex.ready');
    await choose([tenMinutes]);
    await until(`${note} === 'Played with ${path.basename(ownFont)}.' &&
      document.getElementById('player').dataset.ready === 'true'`, 30000, 'the SoundFont remembered');
    await clickNth('#soundfont-default', 0);
    await until(`${note}.includes('built-in')`, 5000, 'the built-in SoundFont again');
    console.log(`player: first sound ${firstSound} ms after Play on a ten-minute song; both sources sound; ` +
                `the switch kept the moment (${before.toFixed(2)} s to ${after.toFixed(2)} s)`);

    // 16. The synthesizer's worker plays a timeline as tonvex render does:
    // the same number of frames, the sound starting on the same block edge.
    const played = await evaluate(`new Promise((resolve) => {
      const w = new Worker(URL.createObjectURL(new Blob([SOUND_SOURCE], {type: 'text/javascript'})));
      const text = atob(SOUNDFONT), font = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) font[i] = text.charCodeAt(i);
      let frames = 0, first = -1;
      w.onmessage = (e) => {
        const m = e.data;
        if (m.ready) {
          w.postMessage({play: {generation: 1, from: 0, source: {seconds: new Float64Array([0.5, 1]),
            bytes: new Uint8Array([3, 0x90, 60, 100, 3, 0x80, 60, 0]), length: 1.5}}});
          w.postMessage({ahead: 100});
        } else if (m.left) {
          const at = m.left.findIndex((v) => Math.abs(v) > 2 / 32768);
          if (first < 0 && at >= 0) first = frames + at;
          frames += m.left.length;
        } else if (m.end) {
          w.terminate();
          resolve({frames, first});
        }
      };
      // How the module says a timeline is played (tonvex render's rate, block and release).
      w.postMessage({font: font.buffer, rules: {sample_rate: 44100, block: 64, release: 2}});
    })`);
    const wav = path.join(work, 'one-note.wav');
    const native1 = spawnSync(tonvex, ['render', '--original', path.join(songs, 'one-note.mid'), '-o', wav]);
    if (native1.status === 0) {
      const pcm = fs.readFileSync(wav).subarray(44);
      let first = -1;
      for (let i = 0; i < pcm.length / 4 && first < 0; i++) if (Math.abs(pcm.readInt16LE(4 * i)) > 2) first = i;
      assert.strictEqual(played.frames, pcm.length / 4, 'the page plays another length than tonvex render');
      assert(Math.abs(played.first - first) < 64 && Math.floor(played.first / 64) >= 345,
             `the sound starts at frame ${played.first} in the page, ${first} in tonvex render`);
      console.log(`synthesizer: ${played.frames} frames as tonvex render; the note heard from frame ${played.first} ` +
                  `(tonvex render: ${first})`);
    } else {
      console.log('synthesizer: tonvex render is not in this build; ' + played.frames + ' frames played');
    }

    violations.push(...await evaluate('window.__violations'));
    assert.deepStrictEqual(violations, [], 'the content policy was violated');
    // The page itself and the worker it makes from its own source (blob:), nothing else.
    const away = requests.filter((u) => u !== url && !u.startsWith('blob:'));
    assert.deepStrictEqual(away, [], 'the page made requests');
    console.log(`page ${fs.statSync(pageHtml).size} bytes, loaded in ${firstScreen} ms; ${requests.length} loads, all local (${
      [...new Set(requests.map((u) => u.split(':')[0]))].join(', ')}); checks done in ${Date.now() - started} ms`);
  } finally {
    b.close();
    await sleep(300);
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

main().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });
