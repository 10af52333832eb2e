'use strict';
// The page's worker: runs the engine and the report (tonvex-core.js, put in
// front of this script) one file at a time, so the page stays responsive.
// Node's parity test loads the same file and calls tonvexCall directly.

// Converts size bytes (bytes may be null when size is above the module's
// limit, which refuses it unread) with options, an object keyed by tonvex
// convert's long option names. The result: {ok, name, command, bytes,
// error, usage, parts, printed, head, remedies, report, html, sound}, the
// absent ones left out; with split or loops, parts ([{name, bytes}]) holds
// the songs instead of bytes, printed the lines tonvex convert prints and
// head the first of them (note, for loops on a song without marks, the
// line convert says on stderr instead); remedies, for a song too long, what makes it
// fit. With sound, sound is {written, converted, midi}: each source
// {seconds (Float64Array), bytes (Uint8Array, length and up to three bytes
// per event), length} or {error}, and midi the MIDI file of what the
// driver plays. options may be given as its JSON text, as the page sends it.
function tonvexCall(core, bytes, size, options, name, html, sound) {
  const held = [];
  const text = (s) => {
    const n = core.lengthBytesUTF8(s) + 1;
    const at = core._malloc(n);
    held.push(at);
    core.stringToUTF8(s, at, n);
    return at;
  };
  let midi = 0;
  if (bytes && bytes.length) {
    midi = core._malloc(bytes.length);
    held.push(midi);
    core.HEAPU8.set(bytes, midi);
  }
  const given = typeof options === 'string' ? options : optionsText(options);
  // A name is a C string of UTF-8 there: a NUL would end it, and a lone
  // surrogate would be paired with the character after it (its dot, say).
  // Each is U+FFFD, so the name keeps its extension.
  const named = (name || 'song.mid').replace(/\0|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g,
                                             '\uFFFD');
  const r = core._tvxweb_convert(midi, size, text(given), text(named), (html ? 1 : 0) | (sound ? 2 : 0));
  try {
    const meta = JSON.parse(core.UTF8ToString(core._tvxweb_meta(r)));
    const out = {ok: meta.ok};
    if (meta.name !== undefined) out.name = meta.name;
    out.command = meta.command;
    if (meta.ok && meta.parts) {
      out.parts = meta.parts.map((p, i) => {
        const at = core._tvxweb_part(r, i);
        return {name: p.name, bytes: core.HEAPU8.slice(at, at + core._tvxweb_part_size(r, i))};
      });
      out.printed = meta.printed;
      out.head = meta.head;
      if (meta.note !== undefined) out.note = meta.note;
    } else if (meta.ok) {
      const at = core._tvxweb_song(r);
      out.bytes = core.HEAPU8.slice(at, at + core._tvxweb_song_size(r));
    }
    if (meta.warning !== undefined) out.warning = meta.warning;  // what tonvex convert warns of on stderr
    if (meta.error !== undefined) out.error = meta.error;
    if (meta.usage) out.usage = true;  // the options were refused, as tonvex convert refuses them
    if (meta.remedies !== undefined) out.remedies = meta.remedies;
    if (meta.report !== undefined) {
      out.report = meta.report;
      if (html) out.html = core.UTF8ToString(core._tvxweb_html(r));
    }
    if (meta.sound) {
      out.sound = {};
      ['written', 'converted'].forEach((source, i) => {
        const m = meta.sound[source];
        if (!m || m.events === undefined) {
          out.sound[source] = {error: m ? m.error : meta.sound.error};
          return;
        }
        const at = core._tvxweb_played_seconds(r, i) / 8;
        out.sound[source] = {
          seconds: core.HEAPF64.slice(at, at + m.events),
          bytes: core.HEAPU8.slice(core._tvxweb_played_bytes(r, i), core._tvxweb_played_bytes(r, i) + 4 * m.events),
          length: m.length,
        };
      });
      if (meta.sound.midi !== undefined) {
        const at = core._tvxweb_driver_midi(r);
        out.sound.midi = core.HEAPU8.slice(at, at + meta.sound.midi);
      }
    }
    return out;
  } finally {
    core._tvxweb_free(r);
    for (const at of held) core._free(at);
  }
}

// Options as JSON text for the module. A number JSON has no word for
// (NaN, Infinity) goes as its text, to be refused as tonvex convert
// refuses "--rate NaN"; JSON.stringify would make it null, which leaves
// the option unset. Only the values of the options themselves: one nested
// is refused whatever it holds, and a replacer would make JSON.stringify
// give up on a depth it otherwise takes. page.js sends its options so too.
function optionsText(options) {
  const given = options || {};
  if (typeof given !== 'object' || Array.isArray(given)) return JSON.stringify(given);
  return JSON.stringify(Object.fromEntries(Object.entries(given).map(([key, v]) =>
    [key, typeof v === 'number' && !Number.isFinite(v) ? String(v) : v])));
}

// The option table and limits of the module, as the page builds its form.
function tonvexTable(core) { return JSON.parse(core.UTF8ToString(core._tvxweb_options())); }

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {tonvexCall, tonvexTable};
} else {
  // Messages: {id, file | bytes, options (JSON text), name, html, sound},
  // or {skip: [id...]}; the answer {id, result}. Every request is answered,
  // whatever fails, so one bad file or option never holds up the ones
  // after it.
  let core = null, table = null;
  const READ_FAILED = 'could not be read (it was moved or changed while read): drop it again';
  // The file's bytes, or null when the browser cannot read them any more.
  const read = async (file) => {
    try {
      return new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      return null;
    }
  };
  const convert = async (m) => {
    let bytes = m.bytes || null;
    const size = m.file ? m.file.size : bytes.length;
    if (m.file && size <= table.size_max && !(bytes = await read(m.file))) return {ok: false, error: READ_FAILED};
    try {
      return tonvexCall(core, bytes, size, m.options, m.name, m.html, m.sound);
    } catch (e) {
      return {ok: false, error: 'the page failed: ' + String(e && e.message || e)};
    }
  };
  const answer = (id, result) => {
    const moved = result.parts ? result.parts.map((p) => p.bytes.buffer) : result.bytes ? [result.bytes.buffer] : [];
    if (result.sound) {
      for (const s of [result.sound.written, result.sound.converted]) {
        if (s.seconds) moved.push(s.seconds.buffer, s.bytes.buffer);
      }
      if (result.sound.midi) moved.push(result.sound.midi.buffer);
    }
    postMessage({id, result}, moved);
  };
  const run = async (m) => {
    try {
      answer(m.id, await convert(m));
    } catch (e) {
      answer(m.id, {ok: false, error: 'the page failed: ' + String(e && e.message || e)});
    }
  };
  // Requests wait in order, one converted at a time; {skip: [ids]} takes
  // back those still waiting (the page no longer wants them: a setting
  // changed since), answered {skipped: true} unconverted.
  const waiting = [];
  let running = false;
  // A turn of the event loop between conversions, so that skips sent
  // meanwhile are read before the next request starts.
  const turn = new MessageChannel();
  let turned = null;
  turn.port1.onmessage = () => turned();
  const nextTurn = () => new Promise((resolve) => { turned = resolve; turn.port2.postMessage(0); });
  const work = async () => {
    if (running || !core) return;
    running = true;
    while (waiting.length) {
      await run(waiting.shift()).catch(() => {});  // answered, or past answering
      await nextTurn();
    }
    running = false;
  };
  const skip = (ids) => {
    for (const id of ids) {
      const at = waiting.findIndex((m) => m.id === id);
      if (at >= 0) answer(waiting.splice(at, 1)[0].id, {ok: false, skipped: true});
    }
  };
  onmessage = (e) => {
    const m = e.data;
    // A message the browser could not pass on arrives empty: nothing to answer.
    if (!m || typeof m !== 'object') return;
    if (Array.isArray(m.skip)) {
      skip(m.skip);
      return;
    }
    waiting.push(m);
    work();
  };
  createTonvexCore().then((c) => {
    core = c;
    table = tonvexTable(c);
    postMessage({ready: true, table});
    work();
  }, (e) => postMessage({failed: String(e && e.message || e)}));
}
