// The example game's start-up: it loads its songs as a driver would and
// tells what it found. Playing them is the driver's part.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tvxformat.h"

namespace {

// A .mus file: its header, then the events, then the instruments.
bool load(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> song((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    tvx::format::SongHeader header;
    const uint32_t avail = static_cast<uint32_t>(std::min<size_t>(song.size(), tvx::format::MUS_HEADER_SIZE));
    if (tvx::format::decode_header(song.data(), avail, header) == 0 || header.v2_stop != tvx::format::V2_STOP ||
        header.length + 2u != song.size()) {
        std::fprintf(stderr, "game: %s: not a song file\n", path.c_str());
        return false;
    }
    std::printf("%s: %zu bytes, %u interrupts per second, %u instruments\n", path.c_str(), song.size(),
                header.src_interrupt_rate, header.table_length);
    return true;
}

}  // namespace

int main() {
    bool ok = true;
    for (const char* name : {"title.mus", "level1.mus"}) ok = load(std::string(SONG_DIR) + "/" + name) && ok;
    return ok ? 0 : 1;
}
