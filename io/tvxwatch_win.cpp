// No folder watching on Windows: a front end asks supported() and refuses
// --watch in its own words.
#include <cerrno>

#include "tvxwatch.h"

namespace tvx::io {

bool FolderWatch::supported() { return false; }

FolderWatch::~FolderWatch() = default;

Status FolderWatch::add(const std::string&) { return Status(ENOSYS); }

std::vector<std::string> FolderWatch::wait(int, int) { return {}; }

}  // namespace tvx::io
