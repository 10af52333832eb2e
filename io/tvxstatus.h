// What a step of reading or writing came to. Each step returns a Status
// carrying the system's error number (errno is left set as well), so each
// front end says it in its own words.
#pragma once
#include <cerrno>
#include <string>

namespace tvx::io {

// The system's words for an error number, safe on any thread.
std::string system_reason(int error);

// What a step came to: done, or failed with the system's error number.
class Status {
public:
    Status() = default;  // done
    explicit Status(int error) : error_(error) {}
    // Failed with errno, or EIO where the call set none.
    static Status from_errno() { return Status(errno != 0 ? errno : EIO); }

    explicit operator bool() const { return error_ == 0; }
    int error() const { return error_; }
    std::string reason() const;

private:
    int error_ = 0;
};

// Error numbers of this system's own, beside the system's (which are
// positive): reasons the system has no words for.
constexpr int NOT_WRITABLE = -1;   // an output that is no file, device or pipe
constexpr int SAME_AS_INPUT = -2;  // an output that is one of the inputs
constexpr int TOO_LARGE = -3;      // an input past the cap of Input::read_all

}  // namespace tvx::io
