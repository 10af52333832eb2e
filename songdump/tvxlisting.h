// The inspector's listing of a decoded song: one line per item, as text or
// as JSON objects.
#pragma once
#include <cstdint>
#include <string>

#include "tvxsong.h"

namespace tvx::songdump {

// "note on ch 3 key 60 vel 100", "delay 292", ...
std::string describe_item(const format::SongFile& song, const format::SongItem& item);

// The listing: header lines, then one line per item.
std::string list_header(const format::SongFile& song);
std::string list_item(const format::SongFile& song, const format::SongItem& item, const uint8_t* data);
// The same as JSON objects, one per line.
std::string json_header(const format::SongFile& song);
std::string json_item(const format::SongFile& song, const format::SongItem& item, const uint8_t* data);

}  // namespace tvx::songdump
