#pragma once
// Errors of the platform layer. Operations that the window reports through its
// stop box throw VfError; the message is shown with a "." after it.
#include <stdexcept>
#include <string>

namespace vf {

enum class ErrorKind {
    Generic,     // any other failure
    InOut,       // a file or device input/output error (carries a DOS-style code)
    OutOfMemory, // code 8
};

// Why a port could not be opened, in the terms the user can act on.
enum class OpenFailure {
    None,
    NoDevice,       // nothing at that path (or no port number)
    NotATerminal,   // the path exists but is no serial device
    Permission,     // the user may not open it
    Busy,           // another program holds it
    BadSettings,    // the device refuses the speed or the character format
    Other,
};

class VfError : public std::runtime_error {
public:
    VfError(const std::string &message, ErrorKind kind = ErrorKind::Generic, int code = 0)
        : std::runtime_error(message), kind_(kind), code_(code) {}
    ErrorKind kind() const { return kind_; }
    // DOS-style error code for InOut/OutOfMemory errors, 0 otherwise.
    int code() const { return code_; }

private:
    ErrorKind kind_;
    int code_;
};

} // namespace vf
