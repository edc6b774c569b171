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
