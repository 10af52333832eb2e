/*
 * Carries names and errors across the border between UTF-8 with errno and the Windows calls.
 * open_descriptor ties the pieces together: wide converts the name, CreateFileW opens it, and
 * error_number translates a refusal.
 */
#include "tvxwin.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

namespace tvx::io::detail {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures, the second fills. The length is passed, so no terminator is
    // counted: the two bytes of "é" give n = 1. The flag makes malformed UTF-8 fail instead of
    // being replaced.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    // No strict flag here: an unpaired surrogate becomes U+FFFD, so such a name does not convert
    // back to the original.
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Several codes share one number, so the exact cause is lost: a file locked by another process
// reads as EACCES, like one that is denied. Unlisted codes become EIO.
int error_number(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    default: return EIO;
    }
}

int open_descriptor(const std::string& path, DWORD access, DWORD disposition, DWORD share) {
    const std::wstring name = wide(path);
    // Catches both "" and malformed UTF-8, reported alike as a missing file.
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = error_number(GetLastError());
        return -1;
    }
    // On success the descriptor owns the handle, and closing it closes both. On failure the handle
    // is still held here and must be closed. _O_BINARY keeps the CRT from translating line ends.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace tvx::io::detail
