'use strict';
// The page: files in, one line each, the report of the open one, and the
// settings of tonvex convert. Converting and reporting happen in the worker
// (WORKER_SOURCE, put in front of this script when the page is packed), in
// the same engine and report as the programs'; this script only shows.
(() => {
  const $ = (id) => document.getElementById(id);
  const SETTINGS_KEY = 'tonvex.settings';

  // The worker, from the source inside this page: nothing is fetched.
  const worker = new Worker(URL.createObjectURL(new Blob([WORKER_SOURCE], {type: 'text/javascript'})));
  const waiting = new Map();
  let nextId = 1;
  let table = null;
  let readyResolve, readyReject;
  const ready = new Promise((resolve, reject) => { readyResolve = resolve; readyReject = reject; });
  worker.onmessage = (e) => {
    const m = e.data;
    if (m.ready) {
      table = m.table;
      readyResolve();
    } else if (m.failed) {
      readyReject(new Error(m.failed));
    } else {
      const done = waiting.get(m.id);
      waiting.delete(m.id);
      done(m.result);
    }
  };
  worker.onerror = (e) => readyReject(new Error(e.message || 'the worker did not start'));
  const call = (message, transfer) => new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    worker.postMessage(Object.assign({id}, message), transfer || []);
  });

  // The scripting interface: convert(bytes, options[, name]) gives
  // {ok, name, bytes, error, report}, as tonvex convert and tonvex report
  // --json would; with split or loops, parts [{name, bytes}] and printed
  // instead of bytes.
  window.tonvex = Object.freeze({
    ready: ready.then(() => undefined),
    convert(bytes, options, name) {
      return ready.then(() => {
        const copy = bytes instanceof Uint8Array ? bytes.slice() : new Uint8Array(bytes);
        return call({bytes: copy, options: options || {}, name: name || 'song.mid', html: false}, [copy.buffer]);
      });
    },
  });

  // Settings: one control per option of tonvex convert, kept in local
  // storage, but for the part of the song: a part remembered would cut the
  // next visit's songs unasked.
  let settings = {};
  const FORGOTTEN = ['from', 'until'];
  const load = () => {
    try {
      const saved = JSON.parse(localStorage.getItem(SETTINGS_KEY) || '{}');
      if (!saved || typeof saved !== 'object') return {};
      for (const name of FORGOTTEN) delete saved[name];
      return saved;
    } catch (e) {
      return {};
    }
  };
  const save = () => {
    const kept = Object.assign({}, settings);
    for (const name of FORGOTTEN) delete kept[name];
    try { localStorage.setItem(SETTINGS_KEY, JSON.stringify(kept)); } catch (e) { /* private mode */ }
  };
  const platform = () => settings.platform || table.platforms[0];
  // Whether an option applies on a platform, read off its help as tonvex
  // convert prints it: "pc: ..." only on pc; "(sega*: always)" not on the
  // platforms named sega... (they always do it).
  const applies = (opt, on) => {
    const only = /^([a-z][a-z0-9-]*): /.exec(opt.help);
    if (only && table.platforms.includes(only[1])) return on === only[1];
    const always = /\(([a-z][a-z0-9-]*)\*: always\)/.exec(opt.help);
    return !(always && on.startsWith(always[1]));
  };
  // The options object for the worker: what is set and applies, as the
  // command line would give it.
  const options = () => {
    const o = {};
    for (const opt of table.options) {
      const v = settings[opt.name];
      if (!applies(opt, platform())) continue;
      if (opt.kind === 'switch' ? v === true : typeof v === 'string' && v !== '') o[opt.name] = v;
    }
    return o;
  };

  let settingsTimer = 0;
  const settingsChanged = (delay) => {
    clearTimeout(settingsTimer);
    settingsTimer = setTimeout(() => { save(); convertAll(); }, delay);
  };

  // The form's rows, to show only those of the chosen platform.
  let rows = [];
  const showApplying = () => {
    for (const {opt, elements} of rows) for (const e of elements) e.hidden = !applies(opt, platform());
  };

  const buildForm = () => {
    const form = $('form');
    form.replaceChildren();
    rows = [];
    for (const opt of table.options) {
      if (opt.hidden) continue;  // taken, but no longer offered
      const id = 'opt-' + opt.name;
      const label = document.createElement('label');
      label.htmlFor = id;
      label.textContent = '--' + opt.name;
      let control;
      if (opt.kind === 'name') {
        control = document.createElement('select');
        for (const p of table.platforms) {
          const o = document.createElement('option');
          o.value = o.textContent = p;
          control.append(o);
        }
        control.value = table.platforms.includes(settings[opt.name]) ? settings[opt.name] : table.platforms[0];
        settings[opt.name] = control.value;
        control.addEventListener('change', () => {
          settings[opt.name] = control.value;
          showApplying();
          settingsChanged(0);
        });
      } else if (opt.kind === 'number' || opt.kind === 'bar') {
        control = document.createElement('input');
        control.type = 'text';
        control.inputMode = opt.kind === 'number' ? 'numeric' : 'text';
        control.placeholder = opt.kind === 'number' ? 'default' : 'BAR[:BEAT]';
        control.value = typeof settings[opt.name] === 'string' ? settings[opt.name] : '';
        control.addEventListener('input', () => { settings[opt.name] = control.value.trim(); settingsChanged(300); });
      } else {
        control = document.createElement('input');
        control.type = 'checkbox';
        control.checked = settings[opt.name] === true;
        control.addEventListener('change', () => { settings[opt.name] = control.checked; settingsChanged(0); });
      }
      control.id = id;
      const help = document.createElement('div');
      help.className = 'help';
      help.id = id + '-help';
      help.textContent = opt.help;
      control.setAttribute('aria-describedby', help.id);
      form.append(label, control, help);
      rows.push({opt, elements: [label, control, help]});
    }
    showApplying();
  };

  // The files dropped or chosen, in order, each with its latest result.
  const entries = [];
  let open = null;  // the entry whose report is shown
  const report = $('report').attachShadow({mode: 'open'});
  let player = null;  // made once the module's table says how it plays

  const grouped = (n) => Number(n).toLocaleString('en-US');
  const fitText = (r) => {
    const bind = r.fit.limits.find((l) => l.binds) || r.fit.limits[0];
    return `${grouped(bind.value)} of ${grouped(bind.limit)} bytes (${bind.name})`;
  };

  // The bars a --from/--until part holds, both ends included, or null for
  // the whole song: --from 9 --until 21 holds bars 9-20; --until 21:3 holds
  // bar 21 up to beat 2. Read only off settings the module took.
  const heldBars = (used) => {
    if (!used.from && !used.until) return null;
    const at = (text, start) => {
      const m = /^(\d+)(?::(\d+))?$/.exec(text || start);
      return m && [Number(m[1]), m[2] ? Number(m[2]) : 1];
    };
    const from = at(used.from, '1'), until = used.until ? at(used.until) : null;
    if (!from || (used.until && !until)) return null;
    const first = from[1] > 1 ? from : [from[0]];
    const last = !until ? null : until[1] > 1 ? [until[0], until[1] - 1] : [until[0] - 1];
    const f = first.join(':'), l = last && last.join(':');
    const flags = ['from', 'until'].filter((k) => used[k]).map((k) => `--${k} ${used[k]}`).join(' ');
    return {
      text: (!last ? `bars ${f} to the end` : f === l ? `bar ${f}` : `bars ${f}–${l}`) + ` only (${flags})`,
      tag: `bars-${first.join('.')}-${last ? last.join('.') : 'end'}`,
    };
  };
  // A song file's name as the module gives it, with the part and the target
  // before its extension: tune.mus into tune.bars-1-20.snes.mus.
  const downloadName = (name, used) => {
    const held = heldBars(used);
    return name.replace(/(\.[^.]*)?$/, (held ? '.' + held.tag : '') + '.' + used.platform + '$1');
  };

  const show = (entry) => {
    const r = entry.result;
    const line = entry.line;
    line.className = 'line';
    for (const a of entry.links) {
      URL.revokeObjectURL(a.href);
      a.remove();
    }
    entry.links = [];
    for (const row of entry.li.querySelectorAll('.parts')) row.remove();
    if (!r) {
      line.classList.add('busy');
      line.textContent = 'converting…';
      return;
    }
    // A song's link beside its name; the parts of a split or a loop each
    // their own, in a row of their own under the line.
    const link = (name, bytes, row) => {
      const a = document.createElement('a');
      a.className = 'download';
      a.href = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
      a.download = name;
      a.textContent = 'Download ' + name;
      if (row) row.append(a); else entry.li.insertBefore(a, entry.reportButton);
      entry.links.push(a);
    };
    if (r.ok && r.parts) {
      // --split or --loops: the lines tonvex convert prints, a link per song.
      line.classList.add('fits');
      line.textContent = r.printed.trim().split('\n').join('; ');
      const row = document.createElement('div');
      row.className = 'parts';
      entry.li.append(row);
      for (const p of r.parts) link(downloadName(p.name, entry.used), p.bytes, row);
    } else if (r.ok) {
      const fits = r.report ? r.report.fit.fits : true;
      line.classList.add(fits ? 'fits' : 'nofit');
      const name = downloadName(r.name, entry.used);
      line.textContent = (fits ? 'fits: ' : 'does not fit: ') + (r.report ? fitText(r.report) : '') +
                         `; ${name}, ${grouped(r.bytes.length)} bytes`;
      link(name, r.bytes);
    } else {
      line.classList.add(r.report ? 'nofit' : 'error');
      line.textContent = entry.file.name + ': ' + r.error + (r.report ? ' (' + fitText(r.report) + ')' : '');
    }
    // A part cuts what the line tells of: said first, on every such line.
    const held = (r.ok || r.report) && heldBars(entry.used);
    if (held) {
      const part = document.createElement('span');
      part.className = 'part';
      part.textContent = held.text + ': ';
      line.prepend(part);
    }
    entry.reportButton.disabled = !r.report;
    updateButtons();
  };

  // keep: the same song again (saved anew): the zoom, the roll's scroll and
  // the player's moment and choice stay.
  const showReport = (entry, focus, keep) => {
    for (const e of entries) e.li.classList.toggle('open', e === entry);
    open = entry;
    $('report-box').hidden = false;
    const r = entry && entry.result;
    $('report-title').textContent = entry ? 'Report: ' + entry.file.name : 'Report';
    if (!r || !r.html) {
      if (player) player.hide();
      report.replaceChildren();
      const p = document.createElement('p');
      p.textContent = !entry ? '' : r && !r.report ? 'No report: ' + r.error : 'building the report…';
      report.append(p);
      if (entry && r && r.report && !r.html) convertOne(entry);
      return;
    }
    // The report's own page, whose texts from the file the report escaped;
    // the page's policy lets no script in it run.
    const zoom = keep && report.querySelector('input[name=zoom]:checked');
    const scroll = keep && report.getElementById('roll-box') ? report.getElementById('roll-box').scrollLeft : 0;
    // Headings scrolled to stay clear of the player's bar above them.
    report.innerHTML = '<style>:host{display:block;font-family:sans-serif;font-size:.95em}' +
                       'h2{scroll-margin-top:5.5em}</style>' + r.html;
    if (zoom && report.getElementById(zoom.id)) report.getElementById(zoom.id).checked = true;
    if (scroll && report.getElementById('roll-box')) report.getElementById('roll-box').scrollLeft = scroll;
    if (player) player.show(r.sound, report, midiName(r, entry.used), !!keep);
    if (focus) $('report').focus();
  };

  const convertOne = async (entry) => {
    const generation = ++entry.generation;
    const wantHtml = entry === open;
    if (!entry.result) show(entry);
    const used = options();
    const r = await call({file: entry.file, options: used, name: entry.file.name, html: wantHtml, sound: wantHtml});
    if (generation !== entry.generation || !entries.includes(entry)) return;
    const before = entry.result;
    entry.result = r;
    entry.used = used;  // its names say the settings it was converted with
    show(entry);
    if (entry.saved) saidChanged(entry, before);
    if (entry === open) showReport(entry, false, entry.saved);
    entry.saved = false;
  };

  const convertAll = () => {
    const check = call({bytes: new Uint8Array(0), options: options(), name: 'x.mid', html: false});
    check.then((r) => {
      // Settings that tonvex convert refuses refuse every file alike.
      const error = r.usage ? r.error : '';
      $('settings-error').hidden = !error;
      $('settings-error').textContent = error ? 'tonvex convert refuses these settings: ' + error : '';
      if (error) $('settings').open = true;  // folded, the refusal would go unseen
    });
    for (const e of entries) convertOne(e);
  };

  const addFiles = (files, handles) => {
    const added = [];
    for (const [i, file] of files.entries()) {
      const li = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = file.name;
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Report';
      button.disabled = true;
      const line = document.createElement('div');
      li.append(name, button, line);
      $('results').append(li);
      const entry = {file, li, line, reportButton: button, result: null, links: [], generation: 0,
                     handle: handles && handles[i], saved: false};
      if (entry.handle) followed(entry);
      button.addEventListener('click', () => showReport(entry, true));
      entries.push(entry);
      added.push(entry);
    }
    // The first file of the first drop shows its report at once.
    if (open === null && added.length) showReport(added[0], false);
    for (const entry of added) convertOne(entry);
    updateButtons();
  };

  // Following a file: where the browser gives a handle on the file itself
  // (the File System Access API, through its file picker or a drop), the
  // page looks at it a few times a second, and when the sequencer has saved
  // it again converts it again and says what changed.
  const FOLLOW_MS = 250;
  const canFollow = typeof window.showOpenFilePicker === 'function' ||
                    (typeof DataTransferItem !== 'undefined' && 'getAsFileSystemHandle' in DataTransferItem.prototype);
  const followed = (entry) => {
    const label = document.createElement('label');
    label.className = 'follow small';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    label.append(box, ' follow the file as it is saved');
    entry.following = box;
    entry.changed = document.createElement('div');
    entry.changed.className = 'changed small';
    entry.li.append(label, entry.changed);
  };
  const look = async () => {
    for (const e of entries.slice()) {
      if (!e.handle || !e.following.checked || e.saved) continue;
      let f;
      try {
        f = await e.handle.getFile();
      } catch (err) {
        e.following.checked = false;
        e.changed.textContent = 'The file can no longer be read (' + (err && err.name || err) + '); it is not followed.';
        continue;
      }
      if (f.lastModified === e.file.lastModified && f.size === e.file.size) continue;
      e.midiBefore = e.file.size;
      e.file = f;
      e.saved = true;
      convertOne(e);
    }
    setTimeout(look, FOLLOW_MS);
  };
  // One line: when, and what changed in the MIDI file, the song and what the target changes.
  const signed = (n) => (n > 0 ? '+' : n < 0 ? '−' : '±') + grouped(Math.abs(n));
  const songBytes = (r) => (!r || !r.ok ? 0 : r.parts ? r.parts.reduce((n, p) => n + p.bytes.length, 0) : r.bytes.length);
  const saidChanged = (entry, before) => {
    const r = entry.result;
    const time = new Date().toLocaleTimeString('en-GB');
    const said = [`Saved again at ${time}: ${grouped(entry.file.size)} bytes of MIDI (${signed(entry.file.size - entry.midiBefore)})`];
    if (r.ok) said.push(`the song ${grouped(songBytes(r))} bytes` + (before && before.ok ? ` (${signed(songBytes(r) - songBytes(before))})` : ''));
    const fits = (x) => (x && x.report ? x.report.fit.fits : x && x.ok);
    said.push((fits(r) ? 'fits' : 'does not fit') + (fits(r) !== fits(before) ? ` (it ${fits(before) ? 'did' : 'did not'})` : ''));
    const counts = (x) => new Map(((x && x.report && x.report.changes) || []).map((c) => [c.what, c.count]));
    const now = counts(r), then = counts(before);
    const moved = [...new Set([...now.keys(), ...then.keys()])].filter((k) => (now.get(k) || 0) !== (then.get(k) || 0))
      .map((k) => `${k} ${grouped(now.get(k) || 0)} (${signed((now.get(k) || 0) - (then.get(k) || 0))})`);
    said.push(moved.length ? 'changes by the target: ' + moved.join(', ') : 'the same changes by the target');
    entry.changed.textContent = said.join('; ') + '.';
  };

  // The MIDI file of what the driver plays, named as the song's download
  // is, as MIDI: tune.bars-1-20.snes.mid.
  const midiName = (r, used) => downloadName(r.name || 'song.mus', used).replace(/\.[^.]*$/, '') + '.mid';

  // Every song file converted, in order: one per file, or its parts, each
  // named as its link and with the target it was converted for.
  const songsOf = (list) => list.filter((e) => e.result && e.result.ok)
    .flatMap((e) => (e.result.parts || [{name: e.result.name, bytes: e.result.bytes}])
      .map((p) => ({name: downloadName(p.name, e.used), bytes: p.bytes, platform: e.used.platform})));

  const updateButtons = () => {
    $('all').disabled = songsOf(entries).length < 2;
    $('clear').disabled = entries.length === 0;
    const done = entries.filter((e) => e.result).length;
    $('status').textContent = entries.length ? `${done} of ${entries.length} files converted.` : 'Ready.';
  };

  // "Download all": one zip file of the song files, stored uncompressed.
  const crcTable = new Uint32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (bytes) => {
    let c = 0xFFFFFFFF;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  };
  const zip = (files) => {
    const parts = [], central = [];
    let offset = 0;
    const now = new Date();
    const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
    const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
    for (const f of files) {
      const name = new TextEncoder().encode(f.name);
      const crc = crc32(f.bytes);
      const local = new DataView(new ArrayBuffer(30));
      [[0, 0x04034b50, 4], [4, 20, 2], [6, 0x0800, 2], [8, 0, 2], [10, time, 2], [12, date, 2], [14, crc, 4],
       [18, f.bytes.length, 4], [22, f.bytes.length, 4], [26, name.length, 2], [28, 0, 2]]
        .forEach(([at, v, n]) => n === 4 ? local.setUint32(at, v, true) : local.setUint16(at, v, true));
      const entry = new DataView(new ArrayBuffer(46));
      [[0, 0x02014b50, 4], [4, 20, 2], [6, 20, 2], [8, 0x0800, 2], [10, 0, 2], [12, time, 2], [14, date, 2],
       [16, crc, 4], [20, f.bytes.length, 4], [24, f.bytes.length, 4], [28, name.length, 2], [30, 0, 2],
       [32, 0, 2], [34, 0, 2], [36, 0, 2], [38, 0, 4], [42, offset, 4]]
        .forEach(([at, v, n]) => n === 4 ? entry.setUint32(at, v, true) : entry.setUint16(at, v, true));
      parts.push(local, name, f.bytes);
      central.push(entry, name);
      offset += 30 + name.length + f.bytes.length;
    }
    const size = central.reduce((s, p) => s + p.byteLength, 0);
    const end = new DataView(new ArrayBuffer(22));
    [[0, 0x06054b50, 4], [4, 0, 2], [6, 0, 2], [8, files.length, 2], [10, files.length, 2], [12, size, 4],
     [16, offset, 4], [20, 0, 2]].forEach(([at, v, n]) => n === 4 ? end.setUint32(at, v, true) : end.setUint16(at, v, true));
    return new Blob([...parts, ...central, end], {type: 'application/zip'});
  };
  $('all').addEventListener('click', () => {
    const used = new Map();
    const songs = songsOf(entries);
    // One target: songs-snes.zip; songs of several: songs.zip, a folder each.
    const targets = [...new Set(songs.map((song) => song.platform))];
    const files = songs.map((song) => {
      // Two songs of the same name both go in: the second as "NAME (2).mus".
      const path = (targets.length > 1 ? song.platform + '/' : '') + song.name;
      let name = path;
      const n = (used.get(path) || 0) + 1;
      used.set(path, n);
      if (n > 1) name = name.replace(/(\.[^.]*)?$/, ` (${n})$1`);
      return {name, bytes: song.bytes};
    });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(zip(files));
    a.download = targets.length === 1 ? `songs-${targets[0]}.zip` : 'songs.zip';
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  });

  $('clear').addEventListener('click', () => {
    for (const e of entries) for (const a of e.links) URL.revokeObjectURL(a.href);
    entries.length = 0;
    $('results').replaceChildren();
    open = null;
    if (player) player.hide();
    report.replaceChildren();
    $('report-box').hidden = true;
    updateButtons();
  });
  $('reset').addEventListener('click', () => {
    settings = {};
    buildForm();
    settingsChanged(0);
  });

  // Files: the file input, or dropped anywhere on the page.
  // Where the browser has its own file picker, songs chosen there can be followed.
  document.querySelector('label[for=files]').addEventListener('click', (e) => {
    if (typeof window.showOpenFilePicker !== 'function' || $('files').disabled) return;
    e.preventDefault();
    window.showOpenFilePicker({multiple: true, types: [{description: 'MIDI files',
      accept: {'audio/midi': ['.mid', '.midi', '.smf', '.kar']}}]})
      .then(async (handles) => addFiles(await Promise.all(handles.map((h) => h.getFile())), handles),
            (err) => { if (err.name !== 'AbortError') $('status').textContent = 'The file picker failed: ' + err.message; });
  });
  $('files').addEventListener('change', (e) => {
    addFiles([...e.target.files]);
    e.target.value = '';
  });
  let depth = 0;
  document.addEventListener('dragenter', (e) => { e.preventDefault(); depth++; document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; document.body.classList.remove('dragging'); } });
  document.addEventListener('dragover', (e) => { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    document.body.classList.remove('dragging');
    if (!table) return;
    // The handles must be asked for while the drop lasts.
    const items = [...e.dataTransfer.items].filter((item) => item.kind === 'file');
    const asked = items.map((item) => (item.getAsFileSystemHandle ? item.getAsFileSystemHandle().catch(() => null)
                                                                 : Promise.resolve(null)));
    const files = [...e.dataTransfer.files];
    Promise.all(asked).then((handles) => addFiles(files, handles.length === files.length ? handles : null));
  });

  $('files').disabled = true;
  ready.then(() => {
    player = TonvexPlayer({player: $('player'), play: $('play'), choices: [...document.querySelectorAll('#player .source')],
                           clock: $('clock'), midi: $('driver-midi'), fontFile: $('soundfont-file'),
                           fontDefault: $('soundfont-default'), note: $('player-note'), missing: $('player-missing'),
                           about: $('player-about')},
                          table.sound);
    settings = load();
    $('follow-note').textContent = canFollow
      ? 'Songs you choose or drop are followed: save one again in your sequencer and it is converted again.'
      : 'This browser cannot follow a file as it is saved: drop it again after saving to see what changed.';
    look();
    buildForm();
    $('files').disabled = false;
    convertAll();
    updateButtons();
  }, (e) => {
    $('status').textContent = 'The converter did not start: ' + e.message;
  });
})();
