'use strict';
// The player's synthesizer, one source to a worker: FluidSynth built for
// the web (js-synthesizer's build of it, put in front of this script when
// the page is packed) plays the source's events as tonvex render does, and
// sends the sound in pieces a little ahead of the playhead, so that a long
// song starts at once.
//   in:  {font, rules}   the SoundFont's bytes; how a timeline is played
//                        (sample_rate, block, release: the module's table)
//        {play: {generation, from, source: {seconds, bytes, length}}}
//        {ahead: seconds} how far into the song to render
//        {stop: true}
//   out: {ready} or {fontError}; {generation, at, left, right} a piece
//        starting at song time at; {generation, end: true}
(() => {
  const PIECE_FIRST = 0.25, PIECE = 1;  // seconds: the first piece small, for a quick start
  let synth = null, rules = null;
  let play = null;  // what is playing: its events in order and how far it is
  let pending = null;  // a play asked for before the SoundFont was loaded
  let ahead = 0;
  let busy = false;

  const handlers = {
    0x80: (ch, a) => synth.midiNoteOff(ch, a),
    0x90: (ch, a, b) => (b ? synth.midiNoteOn(ch, a, b) : synth.midiNoteOff(ch, a)),
    0xA0: (ch, a, b) => synth.midiKeyPressure(ch, a, b),
    0xB0: (ch, a, b) => synth.midiControl(ch, a, b),
    0xC0: (ch, a) => synth.midiProgramChange(ch, a),
    0xD0: (ch, a) => synth.midiChannelPressure(ch, a),
    0xE0: (ch, a, b) => synth.midiPitchBend(ch, a | (b << 7)),
  };
  const send = (p, i, notes) => {
    const size = p.bytes[4 * i];
    if (!size) return;
    const status = p.bytes[4 * i + 1];
    const kind = status & 0xF0;
    // Seeking sets what stands at the moment but starts no note.
    if (!notes && (kind === 0x80 || kind === 0x90 || kind === 0xA0)) return;
    const a = size > 1 ? p.bytes[4 * i + 2] & 0x7F : 0, b = size > 2 ? p.bytes[4 * i + 3] & 0x7F : 0;
    if (handlers[kind]) handlers[kind](status & 0x0F, a, b);
  };
  // The song's end, as the driver stops: every pedal up, every note let go.
  const letGo = () => {
    for (let ch = 0; ch < 16; ch++) {
      synth.midiControl(ch, 64, 0);
      synth.midiControl(ch, 66, 0);
      synth.midiAllNotesOff(ch);
    }
  };

  const frameOf = (seconds) => Math.round(seconds * rules.sample_rate);
  const at = (p, k) => (p.index ? p.index[k] : k);

  const start = (m) => {
    const s = m.source;
    const n = s.seconds.length;
    let order = null;
    for (let i = 1; i < n && !order; i++) if (s.seconds[i] < s.seconds[i - 1]) order = true;
    // Ties keep their order, as the programs' stable sort keeps them.
    const index = order ? Array.from({length: n}, (_, i) => i).sort((x, y) => s.seconds[x] - s.seconds[y] || x - y)
                        : null;
    const p = {generation: m.generation, s, index, next: 0, released: false,
               end: frameOf(Math.max(s.length, 0)),
               frames: frameOf(Math.max(s.length, 0)) + frameOf(rules.release),
               done: Math.floor(frameOf(Math.max(m.from, 0)) / rules.block) * rules.block, first: true};
    synth.midiSystemReset();
    for (let ch = 0; ch < 16; ch++) synth.midiAllSoundsOff(ch);
    // Everything before the first block: controllers and programs set, no note.
    p.done = Math.min(p.done, p.frames);
    const edge = p.done + rules.block / 2;
    for (; p.next < n && frameOf(s.seconds[at(p, p.next)]) < edge && p.done > 0; p.next++) send(s, at(p, p.next), false);
    play = p;
  };

  // One piece, block by block: each event at the edge nearest to it.
  const piece = () => {
    const p = play, s = p.s, block = rules.block;
    const want = Math.min(frameOf(p.first ? PIECE_FIRST : PIECE), p.frames - p.done);
    const left = new Float32Array(want), right = new Float32Array(want);
    const startAt = p.done;
    for (let o = 0; o < want; o += block) {
      const edge = p.done + block / 2;
      while (p.next < s.seconds.length && frameOf(s.seconds[at(p, p.next)]) < edge) send(s, at(p, p.next++), true);
      if (!p.released && p.end < edge) {
        letGo();
        p.released = true;
      }
      const n = Math.min(block, want - o);
      synth.render([left.subarray(o, o + n), right.subarray(o, o + n)]);
      p.done += n;
    }
    p.first = false;
    postMessage({generation: p.generation, at: startAt / rules.sample_rate, left, right}, [left.buffer, right.buffer]);
    if (p.done >= p.frames) {
      postMessage({generation: p.generation, end: true});
      play = null;
    }
  };

  // Pieces until the page has enough ahead, a message between each.
  const step = () => {
    busy = false;
    if (!play || !synth || play.done / rules.sample_rate > ahead) return;
    piece();
    busy = true;
    setTimeout(step, 0);
  };
  const wake = () => { if (!busy) { busy = true; setTimeout(step, 0); } };

  onmessage = async (e) => {
    const m = e.data;
    if (m.font) {
      rules = m.rules;
      try {
        await JSSynth.waitForReady();
        const next = new JSSynth.Synthesizer();
        // FluidSynth's own gain, which the programs' renders keep (this
        // library would set its own).
        next.init(rules.sample_rate, {initialGain: 0.2});
        await next.loadSFont(m.font);
        if (synth) synth.close();
        synth = next;
        postMessage({ready: true});
        if (pending) {
          start(pending);
          pending = null;
          wake();
        }
      } catch (err) {
        postMessage({fontError: String(err && err.message || err)});
      }
    } else if (m.play) {
      ahead = m.play.from + PIECE;
      if (synth) {
        start(m.play);
        wake();
      } else {
        pending = m.play;
      }
    } else if (m.ahead !== undefined) {
      ahead = m.ahead;
      wake();
    } else if (m.stop) {
      play = pending = null;
    }
  };
})();
