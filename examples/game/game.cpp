// The example game's start-up: it loads its songs as a driver would and
// tells what it found. Playing them is the driver's part.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tvxformat.h"

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A .mus file: its header, then the events, then the instruments.
bool load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> song((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (song.size() < tvxformat::MUS_HEADER_SIZE || song[tvxformat::AT_V2_STOP] != tvxformat::V2_STOP ||
        le16(song, tvxformat::AT_LENGTH) + 2u != song.size()) {
        std::fprintf(stderr, "game: %s: not a song file\n", path.c_str());
        return false;
    }
    std::printf("%s: %zu bytes, %u interrupts per second, %u instruments\n", path.c_str(), song.size(),
                le16(song, tvxformat::AT_RATE), song[tvxformat::AT_TABLE_LENGTH]);
    return true;
}

}  // namespace

int main() {
    bool ok = true;
    for (const char* name : {"title.mus", "level1.mus"}) ok = load(std::string(SONG_DIR) + "/" + name) && ok;
    return ok ? 0 : 1;
}
