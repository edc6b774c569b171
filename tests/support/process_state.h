#pragma once
// What a test changes of its own process for a while (an environment
// variable) and a stream onto a descriptor, as standard output is one.
#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <streambuf>

#include <unistd.h>

namespace vf::test {

// Sets an environment variable (or unsets it: nullptr) for a scope.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const char *value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            saved_ = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (saved_)
            qputenv(name_, *saved_);
        else
            qunsetenv(name_);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name_;
    std::optional<QByteArray> saved_;
};

// Writes to a descriptor, as standard output does.
class DescriptorBuf final : public std::streambuf {
public:
    explicit DescriptorBuf(int fd) : fd_(fd) {}

protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        std::streamsize done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd_, s + done, static_cast<size_t>(n - done));
            if (w <= 0)
                return done;
            done += w;
        }
        return done;
    }
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return 0;
        const char ch = static_cast<char>(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    int fd_;
};

} // namespace vf::test
