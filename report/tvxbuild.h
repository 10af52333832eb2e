// Builds the report of one song from its conversions: the song converted
// once observed, again timed exactly when the settings truncate, and the
// ways to fit tried when it does not fit; and the overview of many.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tvxcut.h"
#include "tvxreport.h"

namespace tvx::report {

// Converts midi in memory with settings (and again with the choices that
// change the size or the timing) and builds the report. name is the file
// name shown; all: no list cut at LIST_CAP.
Report build_report(std::span<const uint8_t> midi, const engine::Settings& settings, const std::string& name,
                    bool all = false);

// The same for the part of the song between range's bars (either end may
// be open). A range that names no place in the song is an error of the
// report, as a refused file is.
Report build_report(const cut::Source& source, const cut::Range& range, const engine::Settings& settings,
                    const std::string& name, bool all = false);

Overview overview(const std::vector<Report>& reports, std::optional<uint64_t> budget);
// One song more in the overview (whose budget is set): its row and the
// totals, the report itself not kept.
void add_to_overview(Overview& overview, const Report& report);

}  // namespace tvx::report
