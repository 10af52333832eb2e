/*
 * Escapes report text through the piano roll's own escape function.
 */
#include "tvxtext.h"

#include "tvxroll.h"

namespace tvx::report {

std::string html_escape(std::string_view text) { return pianoroll::escape(text); }

}  // namespace tvx::report
