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
  // One request to the worker, answered with its result, whatever the
  // options hold: they go as JSON text, which the browser always passes on
  // (a structured clone of a value nested thousands deep arrives empty, and
  // its answer would never come).
  // The options as JSON text, as the worker's optionsText makes them: NaN
  // and Infinity as their text, for the module to refuse as the command
  // line refuses "--rate NaN" (JSON would make them null: not set).
  const optionsText = (options) => {
    const given = options || {};
    if (typeof given !== 'object' || Array.isArray(given)) return JSON.stringify(given);
    return JSON.stringify(Object.fromEntries(Object.entries(given).map(([key, v]) =>
      [key, typeof v === 'number' && !Number.isFinite(v) ? String(v) : v])));
  };
  // ask() gives the request's id too, for skip() to take it back while
  // it waits in the worker (answered {skipped: true}, not converted).
  const ask = (message, transfer) => {
    const id = nextId++;
    const answer = new Promise((resolve) => {
      let options;
      try {
        options = optionsText(message.options);
      } catch (e) {
        resolve({ok: false, usage: true, error: 'the options are not a JSON object'});  // a cycle, a BigInt
        return;
      }
      waiting.set(id, resolve);
      try {
        worker.postMessage(Object.assign({}, message, {id, options}), transfer || []);
      } catch (e) {
        waiting.delete(id);
        resolve({ok: false, error: 'the page failed: ' + String(e && e.message || e)});
      }
    });
    return {id, answer};
  };
  const call = (message, transfer) => ask(message, transfer).answer;
  const skip = (id) => { if (waiting.has(id)) worker.postMessage({skip: [id]}); };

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

  // The page's own words for the settings, keyed by tonvex convert's long
  // option names, in the groups a musician looks for them in. The options,
  // their kinds and what they take come from the module's table; one the
  // module has and this table lacks still shows, under its flag.
  const GROUPS = [
    ['target', 'Target'], ['timing', 'Timing'], ['end', 'The end of the song'], ['part', 'Part of the song'],
    ['loops', 'Loops and parts'], ['voices', 'Drums and voices'], ['other', 'Other settings'],
  ];
  const WORDS = {
    'platform': ['target', 'Targets', 'The music drivers to make songs for; each file gets a song for each.'],
    'gms': ['target', 'Old .GMS file form', 'Only the length and the notes, no instrument list: holds more ' +
            'than a .MUS header can.'],
    'v2': ['target', 'Mark for driver 2.0', 'Asks for version 2.0 of the driver; changes no byte of the song.'],
    'rate': ['timing', 'Steps per second', 'How often the driver steps through the song (interrupts per ' +
             'second). Fewer make a smaller song, coarser in time. Empty: the target\'s own.'],
    'tempo': ['timing', 'Fixed tempo', 'Play the whole song at this many beats per minute (10 to 256), ' +
              'ignoring its tempo changes.'],
    'truncated-timing': ['timing', 'Old, drifting timing', 'Tempos rounded down to whole beats per minute, as ' +
                         'the original converter did: the song drifts from the file.'],
    'quick-start': ['timing', 'Start at the first note', 'Drop the silence before the first note.'],
    'drop-end-silence': ['end', 'Cut the silence at the end', 'Drop the rest after the last note, as the ' +
                         'original converter did; a looping song then comes round early.'],
    'from': ['part', 'From bar', 'Convert from this bar on (bar:beat for a beat). Not remembered.'],
    'until': ['part', 'Up to bar', 'Stop at the start of this bar, which is left out (bar:beat for a beat). ' +
              'Not remembered.'],
    'loops': ['loops', 'Intro and loop', 'Cut at the loop marks set in the sequencer: an intro played once ' +
              'and a loop played over and over, two songs.'],
    'split': ['loops', 'In parts that each fit', 'As many songs as it takes, cut at bar lines, each fitting ' +
              'its file.'],
    'mix': ['voices', 'PC speaker channels', 'The PC speaker mixes channels 1 to this one (0 to 16; 0 is silent).'],
    'dynamic': ['voices', 'Share voices as needed', 'The driver gives voices to the channels as they play.'],
    'shift': ['voices', 'Melodic voices down a channel', 'Move every melodic voice down one channel.'],
    'log-volumes': ['voices', 'Loudness on a log scale', 'Note velocities through the log volume table (the ' +
                    'SEGA targets always do it).'],
    'two-byte-bend': ['voices', 'Fine pitch bends', 'Keep both bytes of every pitch bend.'],
    'old-bend': ['voices', 'Old pitch bend', 'The old driver\'s pitch bend, without transposing.'],
  };
  const PLATFORM_WORDS = {'pc': 'PC', 'snes': 'SNES', 'sega': 'SEGA', 'sega-old': 'old SEGA (NTSC)',
                          'sega-old-pal': 'old SEGA (PAL)'};
  const targetWords = (p) => PLATFORM_WORDS[p] || p;
  const wordsOf = (opt) => {
    const w = WORDS[opt.name];
    return w ? {group: w[0], label: w[1], help: w[2]} : {group: 'other', label: '--' + opt.name, help: opt.help};
  };

  // Settings: one control per option of tonvex convert, kept in local
  // storage, but for the part of the song: a part remembered would cut the
  // next visit's songs unasked. The targets are a list: the platform to
  // convert for, several at once.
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
  // The targets chosen, in the module's order; one at least.
  const targets = () => {
    const chosen = Array.isArray(settings.targets) ? settings.targets
                 : typeof settings.platform === 'string' ? [settings.platform] : [];
    const known = table.platforms.filter((p) => chosen.includes(p));
    return known.length ? known : [table.platforms[0]];
  };
  // Whether an option applies on a platform, read off its help as tonvex
  // convert prints it: "pc: ..." only on pc; "(sega*: always)" not on the
  // platforms named sega... (they always do it).
  const applies = (opt, on) => {
    const only = /^([a-z][a-z0-9-]*): /.exec(opt.help);
    if (only && table.platforms.includes(only[1])) return on === only[1];
    const always = /\(([a-z][a-z0-9-]*)\*: always\)/.exec(opt.help);
    return !(always && on.startsWith(always[1]));
  };
  // The options object for the worker, for one target: the common settings
  // with the song's own over them (own, may be empty), what is set and
  // applies there, as the command line would give it.
  const options = (platform, own) => {
    const o = {platform};
    const given = Object.assign({}, settings, own || {});
    for (const opt of table.options) {
      const v = given[opt.name];
      if (opt.kind === 'name' || !applies(opt, platform)) continue;
      if (opt.kind === 'switch' ? v === true : typeof v === 'string' && v !== '') o[opt.name] = v;
    }
    return o;
  };

  let settingsTimer = 0;
  const settingsChanged = (delay) => {
    clearTimeout(settingsTimer);
    settingsTimer = setTimeout(() => { save(); convertAll(); }, delay);
  };

  // The form's rows, to show only those of a chosen target.
  let rows = [];
  const showApplying = () => {
    for (const {opt, elements} of rows) {
      const shown = opt.kind === 'name' || targets().some((p) => applies(opt, p));
      for (const e of elements) e.hidden = !shown;
    }
  };

  // One setting's control, reading and writing through get and set (the
  // common settings, or a song's own over them); changed(delay) after.
  const makeControl = (opt, id, get, set, changed, placeholder) => {
    let control;
    if (opt.kind === 'number' || opt.kind === 'bar') {
      control = document.createElement('input');
      control.type = 'text';
      control.inputMode = opt.kind === 'number' ? 'numeric' : 'text';
      control.placeholder = placeholder || (opt.kind === 'number' ? 'default' : 'bar[:beat]');
      control.value = typeof get() === 'string' ? get() : '';
      control.addEventListener('input', () => { set(control.value.trim()); changed(300); });
    } else {
      control = document.createElement('input');
      control.type = 'checkbox';
      control.checked = get() === true;
      control.addEventListener('change', () => { set(control.checked); changed(0); });
    }
    control.id = id;
    return control;
  };
  // A setting's label: the musician's words, its flag small beside them.
  const makeLabel = (opt, id) => {
    const label = document.createElement('label');
    label.htmlFor = id;
    label.className = 'setting';
    const words = document.createElement('span');
    words.textContent = wordsOf(opt).label;
    label.append(words);
    if (WORDS[opt.name]) {
      const flag = document.createElement('code');
      flag.className = 'flag';
      flag.textContent = '--' + opt.name;
      label.append(' ', flag);
    }
    return label;
  };
  // The targets an option is for, when not all: "PC only".
  const onlyOn = (opt) => {
    const on = table.platforms.filter((p) => applies(opt, p));
    return on.length === table.platforms.length ? '' : on.map(targetWords).join(', ') + ' only. ';
  };

  const buildTargets = (fieldset, opt) => {
    const chosen = targets();
    settings.targets = chosen;
    delete settings.platform;
    const row = document.createElement('div');
    row.className = 'targets';
    for (const p of table.platforms) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = 'target-' + p;
      box.value = p;
      box.checked = chosen.includes(p);
      box.addEventListener('change', () => {
        const now = [...row.querySelectorAll('input:checked')].map((b) => b.value);
        if (!now.length) box.checked = true;  // a song is made for one target at least
        settings.targets = now.length ? now : [p];
        showApplying();
        settingsChanged(0);
      });
      label.append(box, ' ' + targetWords(p));
      row.append(label);
    }
    const head = document.createElement('div');
    head.className = 'setting';
    head.append(wordsOf(opt).label, ' ');
    const flag = document.createElement('code');
    flag.className = 'flag';
    flag.textContent = '--' + opt.name;
    head.append(flag);
    const help = document.createElement('div');
    help.className = 'help';
    help.textContent = wordsOf(opt).help;
    fieldset.append(head, row, help);
  };

  const buildForm = () => {
    const form = $('form');
    form.replaceChildren();
    rows = [];
    const sets = new Map();
    for (const [key, title] of GROUPS) {
      const fieldset = document.createElement('fieldset');
      fieldset.id = 'group-' + key;
      const legend = document.createElement('legend');
      legend.textContent = title;
      fieldset.append(legend);
      sets.set(key, fieldset);
    }
    for (const opt of table.options) {
      if (opt.hidden) continue;  // taken, but no longer offered
      const fieldset = sets.get(wordsOf(opt).group) || sets.get('other');
      if (opt.kind === 'name') {
        buildTargets(fieldset, opt);
        continue;
      }
      const id = 'opt-' + opt.name;
      const control = makeControl(opt, id, () => settings[opt.name], (v) => { settings[opt.name] = v; },
                                  settingsChanged);
      const help = document.createElement('div');
      help.className = 'help';
      help.id = id + '-help';
      help.textContent = onlyOn(opt) + wordsOf(opt).help;
      control.setAttribute('aria-describedby', help.id);
      const label = makeLabel(opt, id);
      fieldset.append(label, control, help);
      rows.push({opt, elements: [label, control, help]});
    }
    for (const fieldset of sets.values()) {
      if (fieldset.childElementCount > 1) form.append(fieldset);
    }
    showApplying();
  };

  // The settings as tonvex convert commands, one per target, for a file
  // named song.mid: the module writes them.
  const showCommands = (lines) => {
    const box = $('command');
    box.textContent = lines.join('\n');
  };
  $('command-show').addEventListener('click', () => {
    const shown = $('command-box').hidden;
    $('command-box').hidden = !shown;
    $('command-show').setAttribute('aria-expanded', String(shown));
  });
  $('command-copy').addEventListener('click', () => {
    const text = $('command').textContent;
    const done = () => { $('command-copied').textContent = 'Copied.'; };
    const select = () => {
      const range = document.createRange();
      range.selectNodeContents($('command'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      $('command-copied').textContent = 'Selected: copy it with Ctrl+C.';
    };
    if (navigator.clipboard) navigator.clipboard.writeText(text).then(done, select); else select();
  });

  // The files dropped or chosen, in order (songs), each with its own
  // settings over the common ones; and a line per song and target
  // (entries), each with its latest result.
  const songs = [];
  const entries = [];
  let open = null;  // the entry whose report is shown
  const report = $('report').attachShadow({mode: 'open'});
  let player = null;  // made once the module's table says how it plays

  const grouped = (n) => Number(n).toLocaleString('en-US');
  // Sizes in the page's words, everywhere on it. A KB is 1,000 bytes. A
  // limit is a capacity: whole KB, rounded down, never more room than there
  // is (32,767 bytes: "32 KB"). A size, the room left or the excess: KB to
  // one decimal, rounded down (7,933: "7.9 KB"; 24,834: "24.8 KB"), and
  // under 1 KB in bytes ("150 bytes"). When the size, the room left or the
  // excess is under 1 KB, every figure of the sentence is in bytes: a tenth
  // of a KB would hide what matters, and the KB figures could not add up.
  // So neither figure is shown larger than the limit. chemistry_lab.mid,
  // 7,933 of 32,767: "Fits: 7.9 KB of 32 KB, 24.8 KB to spare."
  const sizeWords = (n) => n < 1000 ? grouped(n) + ' bytes' : (Math.floor(n / 100) / 10).toFixed(1) + ' KB';
  const limitWords = (n) => Math.floor(n / 1000) + ' KB';
  const fitWords = (fit) => {
    const bind = fit.limits.find((l) => l.binds) || fit.limits[0];
    const room = Math.abs(bind.margin);
    const bytes = (n) => grouped(n) + ' bytes';
    const [value, limit, diff] = room < 1000 || bind.value < 1000 ? [grouped(bind.value), bytes(bind.limit), bytes(room)]
                                             : [sizeWords(bind.value), limitWords(bind.limit), sizeWords(room)];
    if (fit.fits) return `Fits: ${value} of ${limit}, ${diff} to spare.`;
    // Which limit binds, in a musician's words.
    return bind.name === 'instrument list offset'
      ? `Too long: the instrument list would start at ${value}, past the ${limit} a .MUS header can point to ` +
        `(${diff} over).`
      : `Too long: ${value}, past the ${limit} a song file can hold (${diff} over).`;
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
    return {
      text: !last ? `bars ${f} to the end` : f === l ? `bar ${f}` : `bars ${f}–${l}`,
      tag: `bars-${first.join('.')}-${last ? last.join('.') : 'end'}`,
    };
  };
  const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
  // A song file's name as the module gives it, with the part and the target
  // before its extension: tune.mus into tune.bars-1-20.snes.mus.
  const downloadName = (name, used) => {
    const held = heldBars(used);
    return name.replace(/(\.[^.]*)?$/, (held ? '.' + held.tag : '') + '.' + used.platform + '$1');
  };

  // What a song's own settings change, in words: "bars 1–78, old .GMS file form".
  const ownWords = (own) => {
    const said = [];
    const held = heldBars(own);
    if (held) said.push(held.text);
    for (const opt of table.options) {
      if (!(opt.name in own) || FORGOTTEN.includes(opt.name)) continue;
      const v = own[opt.name];
      const label = wordsOf(opt).label.replace(/^[A-Z](?=[a-z])/, (c) => c.toLowerCase());
      said.push(v === true ? label : v === false ? 'not: ' + label : v === '' ? label + ': default' : `${label}: ${v}`);
    }
    return said.join(', ');
  };

  // A remedy of the module's as a button's words: "Split into 6 parts",
  // "Convert bars 1–78", "Fits as .GMS".
  const remedyWords = (remedy) => {
    if (remedy.way === 'split') return `Split into ${remedy.parts} parts`;
    if (remedy.way === 'part') return 'Convert ' + (heldBars(remedy.options) || {text: 'a part'}).text;
    const ways = Object.entries(remedy.options).map(([k, v]) =>
      k === 'gms' ? 'as .GMS' : k === 'rate' ? `at ${v} steps per second` : k === 'quick-start'
        ? 'starting at the first note' : 'with ' + (WORDS[k] ? WORDS[k][1].toLowerCase() : '--' + k));
    return 'Fits ' + ways.join(' and ');
  };

  const show = (entry) => {
    const r = entry.result;
    const line = entry.line;
    line.className = 'line';
    entry.li.classList.remove('stale');
    for (const a of entry.links) {
      URL.revokeObjectURL(a.url);
      a.remove();
    }
    entry.links = [];
    for (const row of entry.li.querySelectorAll('.parts, .remedies, .warning')) row.remove();
    if (!r) {
      line.classList.add('busy');
      line.textContent = 'converting…';
      return;
    }
    // A song's link beside its line; the parts of a split or a loop each
    // their own, in a row of their own under the line.
    const link = (name, bytes, row) => {
      const a = document.createElement('a');
      a.className = 'download';
      a.href = a.url = URL.createObjectURL(new Blob([bytes], {type: 'application/octet-stream'}));
      a.download = name;
      a.textContent = 'Download ' + name;
      if (row) {
        const size = document.createElement('span');
        size.className = 'small';
        size.textContent = ', ' + sizeWords(bytes.length);
        const item = document.createElement('span');
        item.append(a, size);
        row.append(item);
      } else {
        entry.li.insertBefore(a, entry.reportButton);
      }
      entry.links.push(a);
    };
    if (r.ok && r.parts) {
      // --split or --loops: the first line tonvex convert prints (the
      // others name options), a link per song.
      line.classList.add('fits');
      // A song without loop marks is one song, and the note says why.
      line.textContent = (r.note || r.head).trim();
      const row = document.createElement('div');
      row.className = 'parts';
      entry.li.append(row);
      for (const p of r.parts) link(downloadName(p.name, entry.used), p.bytes, row);
    } else if (r.ok) {
      const fits = r.report ? r.report.fit.fits : true;
      line.classList.add(fits ? 'fits' : 'nofit');
      line.textContent = r.report ? fitWords(r.report.fit) : 'Converted: ' + sizeWords(r.bytes.length) + '.';
      link(downloadName(r.name, entry.used), r.bytes);
    } else if (r.remedies && r.report) {
      // Too long: which limit binds, and what makes it fit, a click away.
      line.classList.add('nofit');
      line.textContent = fitWords(r.report.fit);
      const row = document.createElement('div');
      row.className = 'remedies';
      for (const remedy of r.remedies) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'remedy';
        button.textContent = remedyWords(remedy);
        button.addEventListener('click', () => setOwn(entry.song, remedy.options));
        row.append(button);
      }
      entry.li.append(row);
    } else {
      line.classList.add(r.report ? 'nofit' : 'error');
      line.textContent = entry.file.name + ': ' + r.error;
    }
    // Tracks lost where the scan of chunks ended: the warning tonvex convert gives.
    if (r.ok && r.warning) {
      const warning = document.createElement('div');
      warning.className = 'warning';
      warning.textContent = capital(r.warning);
      entry.li.append(warning);
    }
    // A part cuts what the line tells of: said first, on every such line.
    const held = (r.ok || r.report) && heldBars(entry.used);
    if (held) {
      const part = document.createElement('span');
      part.className = 'part';
      part.textContent = capital(held.text) + ' only. ';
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
    $('report-box').classList.toggle('stale', !!(entry && entry.stale));
    $('report-box').hidden = false;
    const r = entry && entry.result;
    $('report-title').textContent = entry ? `Report: ${entry.file.name} for ${targetWords(entry.platform)}` : 'Report';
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

  // A line whose result was made with other settings or from the file
  // before it was saved again: greyed and said so, its downloads and
  // buttons out of reach and out of "Download all", until its new result
  // comes (show() draws it anew).
  const markStale = (entry) => {
    entry.stale = true;
    entry.li.classList.add('stale');
    entry.line.classList.add('busy');
    if (!entry.line.querySelector('.again')) {
      const again = document.createElement('span');
      again.className = 'again';
      again.textContent = 'converting again… ';
      entry.line.prepend(again);
    }
    for (const a of entry.links) {
      a.removeAttribute('href');
      a.setAttribute('aria-disabled', 'true');
    }
    for (const b of entry.li.querySelectorAll('.remedies button')) b.disabled = true;
    if (entry === open) $('report-box').classList.add('stale');
    showOwn(entry.song);
    updateButtons();
  };

  const convertOne = async (entry) => {
    const generation = ++entry.generation;
    const wantHtml = entry === open;
    if (!entry.result) show(entry);
    const used = options(entry.platform, entry.song.own);
    const file = entry.file;
    if (entry.result && (file !== entry.madeFrom || JSON.stringify(used) !== JSON.stringify(entry.used))) {
      markStale(entry);
    }
    // One conversion per line is wanted: the one before, if it still waits, is not.
    if (entry.asked) skip(entry.asked);
    const asked = ask({file, options: used, name: file.name, html: wantHtml, sound: wantHtml});
    entry.asked = asked.id;
    const r = await asked.answer;
    if (generation !== entry.generation || !entries.includes(entry)) return;
    entry.asked = 0;
    const before = entry.result;
    entry.result = r;
    entry.stale = false;
    entry.used = used;  // its names say the settings it was converted with
    entry.madeFrom = file;
    show(entry);
    const saved = entry.saved;
    entry.saved = false;
    if (saved) entry.before = before;
    showOwn(entry.song);
    if (saved && entry.song.entries.every((e) => !e.saved)) saidChanged(entry.song);
    if (entry === open) showReport(entry, false, saved);
  };

  // A line per target for each song: those of targets no longer chosen go,
  // those of targets new come.
  const lineUp = (song) => {
    const want = targets();
    for (const entry of song.entries.filter((e) => !want.includes(e.platform))) {
      if (entry.asked) skip(entry.asked);
      for (const a of entry.links) URL.revokeObjectURL(a.url);
      entry.li.remove();
      entries.splice(entries.indexOf(entry), 1);
      if (open === entry) open = null;
    }
    song.entries = song.entries.filter((e) => want.includes(e.platform));
    for (const platform of want) {
      if (song.entries.some((e) => e.platform === platform)) continue;
      const li = document.createElement('div');
      li.className = 'target';
      const name = document.createElement('span');
      name.className = 'target-name';
      name.textContent = targetWords(platform);
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'report';
      button.textContent = 'Report';
      button.disabled = true;
      button.setAttribute('aria-label', `Report for ${targetWords(platform)}`);
      const line = document.createElement('div');
      li.append(name, button, line);
      const entry = {song, file: song.file, platform, li, line, reportButton: button, result: null, links: [],
                     generation: 0, used: null, madeFrom: null, stale: false, asked: 0};
      button.addEventListener('click', () => showReport(entry, true));
      song.entries.push(entry);
      entries.push(entry);
    }
    // In the targets' order, which is the module's.
    song.entries.sort((a, b) => want.indexOf(a.platform) - want.indexOf(b.platform));
    for (const e of song.entries) song.lines.append(e.li);
    entries.sort((a, b) => songs.indexOf(a.song) - songs.indexOf(b.song) ||
                           want.indexOf(a.platform) - want.indexOf(b.platform));
  };

  const convertAll = () => {
    // Settings that tonvex convert refuses refuse every file alike; the
    // module also writes them as the command that does the same.
    const checks = targets().map((p) => call({bytes: new Uint8Array(0), options: options(p), name: 'song.mid', html: false}));
    Promise.all(checks).then((rs) => {
      const refused = rs.filter((r) => r.usage);
      const error = refused.length ? refused[0].error : '';
      $('settings-error').hidden = !error;
      $('settings-error').textContent = error ? 'These settings cannot be used: ' + error : '';
      if (error) $('settings').open = true;  // folded, the refusal would go unseen
      showCommands(rs.map((r) => r.command));
    });
    for (const song of songs) {
      lineUp(song);
      buildOwn(song);  // its controls show the common settings they go over
    }
    if (open === null && entries.length) showReport(entries[0], false);
    for (const e of entries) convertOne(e);
    updateButtons();
  };

  // A song's own settings: set (over the common ones) and shown on its line.
  // rebuild: the song's controls show it too (not while one is typed in).
  const setOwn = (song, changes, rebuild = true) => {
    for (const [k, v] of Object.entries(changes)) {
      if (v === null || v === settings[k] || (v === '' && !settings[k]) || (v === false && !settings[k])) {
        delete song.own[k];
      } else {
        song.own[k] = v;
      }
    }
    if (rebuild) buildOwn(song);
    showOwn(song);
    for (const e of song.entries) convertOne(e);
  };
  // What differs from the common settings, beside the song's name, and
  // the commands that convert it so.
  const showOwn = (song) => {
    const words = ownWords(song.own);
    song.ownLine.textContent = words ? 'This song: ' + words : '';
    song.ownLine.hidden = !words;
    song.ownReset.hidden = !words;
    song.ownCommand.textContent = song.entries.filter((e) => e.result && !e.stale).map((e) => e.result.command)
      .join('\n');
  };
  // The song's own settings: the part, the loops and parts, the form and
  // the rate, over the common settings.
  const OWN = ['from', 'until', 'loops', 'split', 'gms', 'rate'];
  const buildOwn = (song) => {
    const box = song.ownBox;
    box.replaceChildren();
    const n = songs.indexOf(song);
    for (const name of OWN) {
      const opt = table.options.find((o) => o.name === name);
      if (!opt) continue;
      const id = `own-${n}-${name}`;
      const common = settings[name];
      const control = makeControl(opt, id, () => (name in song.own ? song.own[name] : common),
                                  (v) => { song.pending = Object.assign(song.pending || {}, {[name]: v}); },
                                  (delay) => {
                                    clearTimeout(song.timer);
                                    song.timer = setTimeout(() => {
                                      const changes = song.pending;
                                      song.pending = null;
                                      if (changes) setOwn(song, changes, false);
                                    }, delay);
                                  }, typeof common === 'string' && common ? common : undefined);
      box.append(makeLabel(opt, id), control);
    }
    const command = document.createElement('div');
    command.className = 'help';
    command.textContent = 'As a command line:';
    box.append(command, song.ownCommand);
  };

  const addFiles = (files, handles) => {
    const added = [];
    for (const [i, file] of files.entries()) {
      const li = document.createElement('li');
      li.className = 'song';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = file.name;
      const ownButton = document.createElement('button');
      ownButton.type = 'button';
      ownButton.className = 'own-button';
      ownButton.textContent = 'This song\'s settings';
      ownButton.setAttribute('aria-expanded', 'false');
      const ownLine = document.createElement('div');
      ownLine.className = 'own-line';
      ownLine.hidden = true;
      const ownReset = document.createElement('button');
      ownReset.type = 'button';
      ownReset.className = 'own-reset';
      ownReset.textContent = 'Use the common settings';
      ownReset.hidden = true;
      const ownBox = document.createElement('div');
      ownBox.className = 'own';
      ownBox.hidden = true;
      const ownCommand = document.createElement('pre');
      ownCommand.className = 'command';
      const lines = document.createElement('div');
      lines.className = 'lines';
      const head = document.createElement('div');
      head.className = 'head';
      head.append(name, ownButton);
      li.append(head, ownLine, ownReset, ownBox, lines);
      $('results').append(li);
      const song = {file, own: {}, li, lines, ownLine, ownReset, ownBox, ownCommand, entries: []};
      ownButton.addEventListener('click', () => {
        ownBox.hidden = !ownBox.hidden;
        ownButton.setAttribute('aria-expanded', String(!ownBox.hidden));
      });
      ownReset.addEventListener('click', () => {
        song.own = {};
        setOwn(song, {});
      });
      songs.push(song);
      song.handle = handles && handles[i];
      if (song.handle) followed(song);
      buildOwn(song);
      lineUp(song);
      added.push(...song.entries);
    }
    // The first file of the first drop shows its report at once.
    if (open === null && added.length) showReport(added[0], false);
    for (const entry of added) convertOne(entry);
    updateButtons();
  };

  // Following a file: where the browser gives a handle on the file itself
  // (the File System Access API, through its file picker or a drop), the
  // page looks at it a few times a second, and when the sequencer has saved
  // it again converts it again for every target and says what changed.
  const FOLLOW_MS = 250;
  const canFollow = typeof window.showOpenFilePicker === 'function' ||
                    (typeof DataTransferItem !== 'undefined' && 'getAsFileSystemHandle' in DataTransferItem.prototype);
  const followed = (song) => {
    const label = document.createElement('label');
    label.className = 'follow small';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    label.append(box, ' follow the file as it is saved');
    song.following = box;
    song.changed = document.createElement('div');
    song.changed.className = 'changed small';
    song.li.append(label, song.changed);
  };
  const look = async () => {
    for (const song of songs.slice()) {
      if (!song.handle || !song.following.checked || song.entries.some((e) => e.saved)) continue;
      let f;
      try {
        f = await song.handle.getFile();
      } catch (err) {
        song.following.checked = false;
        song.changed.textContent = 'The file can no longer be read (' + (err && err.name || err) + '); it is not followed.';
        continue;
      }
      if (f.lastModified === song.file.lastModified && f.size === song.file.size) continue;
      song.midiBefore = song.file.size;
      song.file = f;
      for (const e of song.entries) {
        e.file = f;
        e.saved = true;
        convertOne(e);
      }
    }
    setTimeout(look, FOLLOW_MS);
  };
  // One line: when, and what changed in the MIDI file and, per target, in
  // the song, its fit and what the target changes.
  const signed = (n) => (n > 0 ? '+' : n < 0 ? '−' : '±') + grouped(Math.abs(n));
  const songBytes = (r) => (!r || !r.ok ? 0 : r.parts ? r.parts.reduce((n, p) => n + p.bytes.length, 0) : r.bytes.length);
  const saidChanged = (song) => {
    const time = new Date().toLocaleTimeString('en-GB');
    const said = [`Saved again at ${time}: ${grouped(song.file.size)} bytes of MIDI (${signed(song.file.size - song.midiBefore)})`];
    for (const entry of song.entries) {
      const r = entry.result, before = entry.before;
      const on = song.entries.length > 1 ? targetWords(entry.platform) + ': ' : '';
      const fits = (x) => (x && x.report ? x.report.fit.fits : x && x.ok);
      const moved = (() => {
        const counts = (x) => new Map(((x && x.report && x.report.changes) || []).map((c) => [c.what, c.count]));
        const now = counts(r), then = counts(before);
        return [...new Set([...now.keys(), ...then.keys()])].filter((k) => (now.get(k) || 0) !== (then.get(k) || 0))
          .map((k) => `${k} ${grouped(now.get(k) || 0)} (${signed((now.get(k) || 0) - (then.get(k) || 0))})`);
      })();
      said.push(on + [
        ...(r.ok ? [`the song ${grouped(songBytes(r))} bytes` +
                    (before && before.ok ? ` (${signed(songBytes(r) - songBytes(before))})` : '')] : []),
        (fits(r) ? 'fits' : 'does not fit') + (fits(r) !== fits(before) ? ` (it ${fits(before) ? 'did' : 'did not'})` : ''),
        moved.length ? 'changes by the target: ' + moved.join(', ') : 'the same changes by the target',
      ].join(', '));
    }
    song.changed.textContent = said.join('; ') + '.';
  };

  // The MIDI file of what the driver plays, named as the song's download
  // is, as MIDI: tune.bars-1-20.snes.mid.
  const midiName = (r, used) => downloadName(r.name || 'song.mus', used).replace(/\.[^.]*$/, '') + '.mid';

  // Every song file converted, in order: one per file and target, or its
  // parts, each named as its link and with the target it was converted for.
  const songsOf = (list) => list.filter((e) => e.result && e.result.ok && !e.stale)
    .flatMap((e) => (e.result.parts || [{name: e.result.name, bytes: e.result.bytes}])
      .map((p) => ({name: downloadName(p.name, e.used), bytes: p.bytes, platform: e.used.platform})));

  const updateButtons = () => {
    $('all').disabled = songsOf(entries).length < 2;
    $('clear').disabled = songs.length === 0;
    const done = entries.filter((e) => e.result && !e.stale).length;
    $('status').textContent = !songs.length ? 'Ready.'
      : entries.length === songs.length ? `${done} of ${songs.length} files converted.`
      : `${done} of ${entries.length} songs converted (${songs.length} file${songs.length === 1 ? '' : 's'} for ` +
        `${targets().length} targets).`;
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
  // A song's name as a zip entry of its own, in no folder but its
  // target's: path separators (/ and \) and the segments '.' and '..' go,
  // the words stay ("..\..\evil.pc.mus" is "evil.pc.mus", "a\b.pc.mus"
  // "a_b.pc.mus").
  const entryName = (name) => name.split(/[/\\]+/).filter((s) => s && s !== '.' && s !== '..').join('_') || 'song';
  // The entry's name, or the first "NAME (n).mus" not used yet, matched
  // as a case-blind file system would match it; used keeps them.
  const uniqueEntry = (path, used) => {
    let name = path;
    for (let n = 2; used.has(name.toLowerCase()); n++) name = path.replace(/(\.[^./]*)?$/, ` (${n})$1`);
    used.add(name.toLowerCase());
    return name;
  };
  $('all').addEventListener('click', () => {
    const used = new Set();
    const made = songsOf(entries);
    // One target: songs-snes.zip; songs of several: songs.zip, a folder each.
    const platforms = [...new Set(made.map((song) => song.platform))];
    const files = made.map((song) => ({
      name: uniqueEntry((platforms.length > 1 ? song.platform + '/' : '') + entryName(song.name), used),
      bytes: song.bytes,
    }));
    const a = document.createElement('a');
    a.href = URL.createObjectURL(zip(files));
    a.download = platforms.length === 1 ? `songs-${platforms[0]}.zip` : 'songs.zip';
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  });

  $('clear').addEventListener('click', () => {
    for (const e of entries) {
      if (e.asked) skip(e.asked);  // no line waits for it now
      for (const a of e.links) URL.revokeObjectURL(a.url);
    }
    entries.length = 0;
    songs.length = 0;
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
