// Private to io/, Windows only: names are UTF-8 inside and UTF-16 at the
// system's calls, and the system's error codes are told as error numbers.
#pragma once
#include <windows.h>

#include <string>

namespace tvx::io::detail {

// A UTF-8 name as the system's calls take it; empty for "" and for bytes
// that are no UTF-8.
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// The error number closest to a Windows error code.
int error_number(DWORD code);

// A file opened by name for the given access, as the CRT's descriptor;
// -1 with errno set when it cannot be.
int open_descriptor(const std::string& path, DWORD access, DWORD disposition, DWORD share);

}  // namespace tvx::io::detail
