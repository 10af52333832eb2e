'use strict';
// The page's player: the song as written and as converted, both rendered
// in the page by FluidSynth (SOUND_SOURCE, a worker each) from the events
// the module gives, and both playing at once; the switch only changes which
// one is heard, so it keeps the moment. A playhead on the roll, which
// scrolls to keep it in view; a click on the roll goes there.
// SOUNDFONT is the built-in SoundFont, as base64; the user's own is kept in
// this browser (IndexedDB).
const TonvexPlayer = (() => {
  const SOURCES = ['written', 'converted'];
  const LEAD = 0.1;  // seconds between a start and its first sound, for the first piece to arrive
  const AHEAD = 6;   // seconds of sound rendered ahead of the playhead
  const SVG = 'http://www.w3.org/2000/svg';
  const STORE = 'tonvex', KEPT = 'soundfont';

  // The user's SoundFont, kept in IndexedDB: {name, bytes} or null.
  const kept = (write) => new Promise((resolve) => {
    let request;
    try {
      request = indexedDB.open(STORE, 1);
    } catch (e) {
      resolve(null);
      return;
    }
    request.onupgradeneeded = () => request.result.createObjectStore(KEPT);
    request.onerror = () => resolve(null);
    request.onsuccess = () => {
      const db = request.result;
      const t = db.transaction(KEPT, write === undefined ? 'readonly' : 'readwrite');
      const store = t.objectStore(KEPT);
      const r = write === undefined ? store.get('font') : write === null ? store.delete('font') : store.put(write, 'font');
      // A write is done when its transaction is.
      t.oncomplete = () => {
        db.close();
        resolve(write === undefined ? r.result || null : null);
      };
      t.onerror = t.onabort = () => {
        db.close();
        resolve(null);
      };
    };
  });

  const builtIn = () => {
    const text = atob(SOUNDFONT);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };
  // A SoundFont file starts RIFF....sfbk, whether .sf2 or .sf3.
  const isSoundFont = (b) => b.length > 12 && String.fromCharCode(...b.subarray(0, 4)) === 'RIFF' &&
                             String.fromCharCode(...b.subarray(8, 12)) === 'sfbk';

  const clock = (t) => {
    const m = Math.floor(t / 60), s = t - 60 * m;
    return m + ':' + (s < 10 ? '0' : '') + s.toFixed(1);
  };

  return function create(ui, rules) {
    const workerUrl = URL.createObjectURL(new Blob([SOUND_SOURCE], {type: 'text/javascript'}));
    const workers = {}, ready = {};
    let ctx = null, gains = {};
    let fontName = '';
    let sources = null;      // {written, converted}: the events of the song shown, or {error}
    let length = 0;          // seconds, the longer source's
    let current = 'converted';
    let generation = 0, from = 0, base = 0, playing = false, scheduled = [], heard = new Set(), loud = new Set();
    let roll = null;         // {svg, box, head, seconds}
    let clickedAt = 0;
    let told = 0;  // how far ahead the workers were last asked to render
    const state = ui.player.dataset;

    const note = (text) => { ui.note.textContent = text; };
    const showFont = () => {
      ui.fontDefault.hidden = !fontName;
      note(fontName ? `Played with ${fontName}.` : 'Played with the built-in General MIDI SoundFont (TimGM6mb).');
    };

    const loadFont = (bytes, name) => {
      fontName = name;
      state.ready = 'false';
      for (const s of SOURCES) {
        ready[s] = false;
        workers[s].postMessage({font: bytes.slice().buffer, rules});
      }
      showFont();
    };
    const fontFailed = (why) => {
      if (fontName) {
        note(`${fontName} could not be played (${why}); back to the built-in SoundFont.`);
        kept(null);
        loadFont(builtIn(), '');
      } else {
        note('The built-in SoundFont could not be loaded: ' + why);
      }
    };

    for (const s of SOURCES) {
      const w = new Worker(workerUrl);
      w.onmessage = (e) => piece(s, e.data);
      workers[s] = w;
    }
    kept().then((k) => (k && k.bytes && isSoundFont(new Uint8Array(k.bytes)) ? loadFont(new Uint8Array(k.bytes), k.name)
                                                                           : loadFont(builtIn(), '')));

    // Song time: where the last start put it, until its sound comes.
    const now = () => (ctx && scheduled.length ? Math.min(Math.max(from + ctx.currentTime - base, from), length) : from);

    const stopNodes = () => {
      for (const n of scheduled) {
        try { n.node.stop(); } catch (e) { /* not started */ }
        n.node.disconnect();
      }
      scheduled = [];
      heard = new Set();
    };

    // Starts both sources at song time t (paused or playing: the pieces wait).
    const startAt = (t) => {
      generation++;
      stopNodes();
      delete state.rendered;
      told = 0;
      from = Math.min(Math.max(t, 0), length);
      base = (ctx ? ctx.currentTime : 0) + LEAD;
      for (const s of SOURCES) {
        const src = sources && sources[s];
        if (!src || !src.seconds) continue;
        workers[s].postMessage({play: {generation, from, source: {seconds: src.seconds, bytes: src.bytes, length: src.length}}});
      }
      show();
    };

    function piece(source, m) {
      if (m.ready) {
        ready[source] = true;
        state.ready = SOURCES.every((x) => ready[x]) ? 'true' : 'false';
        return;
      }
      if (m.fontError) { fontFailed(m.fontError); return; }
      if (m.generation !== generation || !ctx) return;
      if (m.end) return;
      const buffer = ctx.createBuffer(2, m.left.length, rules.sample_rate);
      buffer.copyToChannel(m.left, 0);
      buffer.copyToChannel(m.right, 1);
      const node = ctx.createBufferSource();
      node.buffer = buffer;
      node.connect(gains[source]);
      const when = base + m.at - from;
      if (when < ctx.currentTime) node.start(ctx.currentTime, ctx.currentTime - when);
      else node.start(when);
      scheduled.push({node, end: when + buffer.duration});
      // How far the sound is made: a little ahead of the playhead, never the whole song first.
      state.rendered = Math.max(+(state.rendered || 0), m.at + buffer.duration).toFixed(3);
      scheduled = scheduled.filter((n) => n.end > ctx.currentTime - 1);
      heard.add(source);
      state.sources = heard.size;
      // Which sources have sounded: a piece with more than silence in it.
      if (!loud.has(source) && m.left.some((v) => Math.abs(v) > 1e-4)) {
        loud.add(source);
        state.loud = [...loud].sort().join(' ');
      }
      if (clickedAt && playing) {
        state.firstSound = Math.round(Math.max(performance.now(), clickedAt + 1000 * LEAD) - clickedAt);
        clickedAt = 0;
      }
    }

    const choose = (source) => {
      if (!sources || !sources[source] || !sources[source].seconds) return;
      current = source;
      if (ctx) {
        for (const s of SOURCES) gains[s].gain.setTargetAtTime(s === current ? 1 : 0, ctx.currentTime, 0.005);
      }
      show();
    };

    const ensureContext = () => {
      if (ctx) return;
      ctx = new AudioContext({sampleRate: rules.sample_rate, latencyHint: 'interactive'});
      for (const s of SOURCES) {
        gains[s] = ctx.createGain();
        gains[s].gain.value = s === current ? 1 : 0;
        gains[s].connect(ctx.destination);
      }
    };

    const toggle = () => {
      if (!sources) return;
      ensureContext();
      if (playing) {
        playing = false;
        ctx.suspend();
      } else {
        playing = true;
        clickedAt = performance.now();
        delete state.firstSound;
        if (now() >= length || !scheduled.length) startAt(now() >= length ? 0 : now());
        ctx.resume();
      }
      show();
      if (playing) requestAnimationFrame(frame);
    };

    // The roll's x runs linearly over the song's seconds, as a share of the
    // plot's width.
    const shareOf = (t) => Math.min(Math.max(t / roll.seconds, 0), 1);
    const show = () => {
      const t = now();
      ui.clock.textContent = clock(t);
      ui.play.textContent = playing ? 'Pause' : 'Play';
      ui.play.disabled = !sources;
      for (const b of ui.choices) {
        const s = b.dataset.source;
        b.setAttribute('aria-pressed', s === current ? 'true' : 'false');
        b.disabled = !sources || !sources[s] || !sources[s].seconds;
      }
      state.playing = playing ? 'true' : 'false';
      state.time = t.toFixed(3);
      state.source = current;
      if (!roll || !roll.svg.isConnected) return;
      const x = (100 * shareOf(t)).toFixed(3) + '%';
      roll.head.setAttribute('x1', x);
      roll.head.setAttribute('x2', x);
      if (playing) {
        // Keep the playhead in view, between a fifth and four fifths of the box.
        const box = roll.box;
        const px = shareOf(t) * roll.svg.getBoundingClientRect().width;
        if (px < box.scrollLeft || px > box.scrollLeft + 0.8 * box.clientWidth)
          box.scrollLeft = Math.max(0, px - 0.2 * box.clientWidth);
      }
    };
    function frame() {
      if (playing && ctx) {
        // Told every half second of play, not every frame.
        if (now() + AHEAD > told + 0.5 || now() + AHEAD < told - AHEAD) {
          told = now() + AHEAD;
          for (const s of SOURCES) workers[s].postMessage({ahead: told});
        }
        if (now() >= length && ctx.currentTime > base + length - from + rules.release) {
          playing = false;
          ctx.suspend();
        }
      }
      show();
      if (playing) requestAnimationFrame(frame);
    }

    ui.play.addEventListener('click', toggle);
    for (const b of ui.choices) b.addEventListener('click', () => choose(b.dataset.source));
    ui.fontFile.addEventListener('change', async () => {
      const file = ui.fontFile.files[0];
      ui.fontFile.value = '';
      if (!file) return;
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (!isSoundFont(bytes)) {
        note(`${file.name} is not a SoundFont (.sf2 or .sf3); the player keeps ${fontName || 'the built-in one'}.`);
        return;
      }
      loadFont(bytes, file.name);
      await kept({name: file.name, bytes: bytes.buffer});
      state.kept = file.name;
      if (sources) startAt(now());
    });
    ui.fontDefault.addEventListener('click', async () => {
      await kept(null);
      delete state.kept;
      loadFont(builtIn(), '');
      if (sources) startAt(now());
    });

    return {
      // The sound of the song shown, and its roll (the report's svg.plot
      // inside root). keep: the same song again, played on from the same
      // moment with the same choice.
      show(sound, root, midiName, keep) {
        const t = keep ? now() : 0;
        const was = playing;
        if (!keep && playing) toggle();
        loud = new Set();
        delete state.loud;
        sources = sound || null;
        const usable = sources && SOURCES.filter((s) => sources[s] && sources[s].seconds);
        ui.player.hidden = ui.about.hidden = !sources;
        if (!sources) { stopNodes(); return; }
        length = Math.max(0, ...usable.map((s) => sources[s].length)) ;
        if (!usable.includes(current)) current = usable[0] || 'converted';
        const missing = SOURCES.filter((s) => !usable.includes(s));
        // The reason as far as its first clause: the song's line says the
        // rest, and for a song too long offers what makes it fit.
        const why = (s) => {
          const error = (sources[s] && sources[s].error) || 'none';
          return error.startsWith('too long') ? 'too long to convert whole; once a remedy above makes it fit, it plays'
                                              : error.split(';')[0];
        };
        ui.missing.textContent = missing.map((s) => `No sound ${s === 'written' ? 'as written' : 'as converted'}: ` +
                                                   why(s) + '.').join(' ');
        if (ui.midi.href) URL.revokeObjectURL(ui.midi.href);
        ui.midi.hidden = !sources.midi;
        if (sources.midi) {
          ui.midi.href = URL.createObjectURL(new Blob([sources.midi], {type: 'audio/midi'}));
          ui.midi.download = midiName;
        } else {
          ui.midi.removeAttribute('href');
        }
        roll = null;
        const svg = root && root.querySelector('svg.plot');
        if (svg) {
          const head = document.createElementNS(SVG, 'line');
          for (const [k, v] of [['class', 'playhead'], ['x1', '0%'], ['x2', '0%'], ['y1', '0'], ['y2', '100%'],
                                ['stroke', '#e00'], ['stroke-width', '2'], ['pointer-events', 'none']])
            head.setAttribute(k, v);
          svg.append(head);
          roll = {svg, head, box: root.getElementById('roll-box') || svg.parentElement,
                  seconds: +svg.dataset.seconds || length};
          svg.style.cursor = 'pointer';
          svg.addEventListener('click', (ev) => {
            const box = svg.getBoundingClientRect();
            ensureContext();
            startAt((ev.clientX - box.left) / box.width * roll.seconds);
          });
        }
        if (keep) {
          startAt(t);
          if (was && ctx) ctx.resume();
        } else {
          from = 0;
          stopNodes();
          generation++;
          for (const s of SOURCES) workers[s].postMessage({stop: true});
        }
        choose(current);
        show();
      },
      hide() { this.show(null); },
    };
  };
})();
