'use strict';
// Packs the page into one file: page.html with page.css, and page.js with
// the worker's source (tonvex-core.js, the module inside it, then
// worker.js) as a string it starts its worker from; the player (player.js)
// with its synthesizer's worker (FluidSynth for the web, js-synthesizer,
// then sound.js) as another, and the SoundFont as base64; and the licences
// of what it carries. The content policy allows that one script by its
// hash, and no load from anywhere.
//   node pack.js WEB_SOURCE_DIR TONVEX_CORE_JS SYNTH_DIR SOUNDFONT OUTPUT_HTML [LICENCE...]
// (LICENCE: more licence texts for the footer, the SoundFont's).
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const [dir, coreJs, synthDir, soundfont, output, ...licenceFiles] = process.argv.slice(2);
const read = (name) => fs.readFileSync(path.join(dir, name), 'utf8');

// The worker: the module's loader kept from fetching its own (embedded)
// module, which the policy would refuse, then the page's worker code.
const workerSource = '(function () {\nconst fetch = undefined, XMLHttpRequest = undefined;\n' +
                     fs.readFileSync(coreJs, 'utf8') + '\nself.createTonvexCore = createTonvexCore;\n})();\n' +
                     read('worker.js');
// The synthesizer's worker: FluidSynth's loader kept from fetching its
// (embedded) module in the same way, js-synthesizer finding it as Module.
const synth = (name) => fs.readFileSync(path.join(synthDir, name), 'utf8');
const soundSource = '(function () {\nconst fetch = undefined, XMLHttpRequest = undefined;\nvar Module = {};\n' +
                    synth('externals/libfluidsynth-2.4.6-with-libsndfile.js') + '\n' +
                    synth('dist/js-synthesizer.min.js') + '\n})();\n' + read('sound.js');
// As a string literal that cannot end the script element early.
const literal = (text) => JSON.stringify(text).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028')
                                              .replace(/\u2029/g, '\\u2029');
const script = '\nconst WORKER_SOURCE = ' + literal(workerSource) + ';\nconst SOUND_SOURCE = ' + literal(soundSource) +
               ';\nconst SOUNDFONT = "' + fs.readFileSync(soundfont).toString('base64') + '";\n' + read('player.js') +
               read('page.js');
if (/<\/script/i.test(script)) throw new Error('the page script holds </script');
const hash = crypto.createHash('sha256').update(script, 'utf8').digest('base64');
const policy = ["default-src 'none'", `script-src 'sha256-${hash}' 'wasm-unsafe-eval'`, 'worker-src blob:',
                "style-src 'unsafe-inline'", 'img-src data: blob:', "connect-src 'none'", "font-src 'none'",
                "frame-src 'none'", "object-src 'none'", "base-uri 'none'", "form-action 'none'"].join('; ');
const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const licences = [synth('LICENSE'), synth('externals/LICENSE.fluidsynth.txt'),
                  ...licenceFiles.map((f) => fs.readFileSync(f, 'utf8'))].map(escape).join('\n\n');
const page = read('page.html').split('@POLICY@').join(policy).split('@STYLE@').join(read('page.css'))
                              .split('@LICENCES@').join(licences).split('@SCRIPT@').join(script);
fs.writeFileSync(output, page);
