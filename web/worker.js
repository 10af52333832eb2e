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
// driver plays.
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
  const r = core._tvxweb_convert(midi, size, text(JSON.stringify(options || {})), text(name || 'song.mid'),
                                 (html ? 1 : 0) | (sound ? 2 : 0));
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

// The option table and limits of the module, as the page builds its form.
function tonvexTable(core) { return JSON.parse(core.UTF8ToString(core._tvxweb_options())); }

if (typeof module !== 'undefined' && module.exports) {
  module.exports = {tonvexCall, tonvexTable};
} else {
  // Messages: {id, file | bytes, options, name, html, sound}; the answer {id, result}.
  const queue = [];
  let core = null, table = null;
  const run = async (m) => {
    let bytes = m.bytes || null;
    const size = m.file ? m.file.size : bytes.length;
    if (m.file && size <= table.size_max) bytes = new Uint8Array(await m.file.arrayBuffer());
    let result;
    try {
      result = tonvexCall(core, bytes, size, m.options, m.name, m.html, m.sound);
    } catch (e) {
      result = {ok: false, error: 'the page failed: ' + String(e && e.message || e)};
    }
    const moved = result.parts ? result.parts.map((p) => p.bytes.buffer) : result.bytes ? [result.bytes.buffer] : [];
    if (result.sound) {
      for (const s of [result.sound.written, result.sound.converted]) {
        if (s.seconds) moved.push(s.seconds.buffer, s.bytes.buffer);
      }
      if (result.sound.midi) moved.push(result.sound.midi.buffer);
    }
    postMessage({id: m.id, result}, moved);
  };
  let busy = Promise.resolve();
  onmessage = (e) => {
    const m = e.data;
    if (!core) { queue.push(m); return; }
    busy = busy.then(() => run(m));
  };
  createTonvexCore().then((c) => {
    core = c;
    table = tonvexTable(c);
    postMessage({ready: true, table});
    for (const m of queue.splice(0)) busy = busy.then(() => run(m));
  }, (e) => postMessage({failed: String(e && e.message || e)}));
}
