// The SoundFont of a render checked, and the render written out: shared
// by tonvex render, tonvex report --audio and tvxdump --wav.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace tvx {

// The SoundFont a render is to use, checked before any work: empty when it
// can be read, else the line's WHAT (for the default one, naming its package).
std::string soundfont_problem(const std::string& soundfont);

// Writes a render to path through a temporary file renamed over it, or to
// standard output for "-"; false with the system's reason.
bool write_render(const std::string& path, std::span<const uint8_t> bytes, std::string& error);

}  // namespace tvx
