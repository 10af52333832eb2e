// The SoundFont of a render checked, and the render written out: shared
// by tonvex render, tonvex report --audio and tvxdump --wav.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "tvxaudio.h"

namespace tvx {

// The SoundFont a render is to use, checked before any work: empty when it
// can be read, else the line's WHAT (for the default one, naming its package).
std::string soundfont_problem(const std::string& soundfont);

// Renders into path as the sound is made, through the safe write (a
// temporary file renamed over it once whole), or to standard output for
// "-": a long render is never held whole. The output is opened only once
// the SoundFont is loaded; when it fails, the fault is Output and error
// the system's reason.
audio::Rendered render_into(const std::string& path, std::span<const audio::Event> events, double length,
                            const audio::Settings& settings, std::string& error);

}  // namespace tvx
