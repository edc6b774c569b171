#pragma once
// Turning the trace and the dispatch log into their text files: the rule for
// writing one character, the two layouts (8-bit text, CR LF line ends) and
// the 512-byte buffered file they are written through.
#include "dispatch_log.h"
#include "trace_record.h"

#include "platform/errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vf {

// Longest line of characters in the trace file, and the column after which
// the log wraps its OtherData (so a log line holds at most 77 characters).
constexpr int kTraceLineWidth = 78;
constexpr int kLogWrapColumn = 78;
// The OtherData column of the log: 40 characters of fixed fields come first.
constexpr int kLogFixedWidth = 40;

// One character as the files show it: itself when printable, else its code
// in square brackets, two uppercase hex digits (hex) or decimal (!hex).
// With hex a space counts as unprintable ("[20]").
struct CharItem {
    char text[5];
    uint8_t width; // 1, 3, 4 or 5
    std::string_view view() const { return {text, width}; }
};
CharItem charItem(uint8_t ch, bool hex) noexcept;

// Where formatted text goes.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void put(const char *p, size_t n) = 0;
    void put(std::string_view s) { put(s.data(), s.size()); }
};

class StringSink final : public ByteSink {
public:
    using ByteSink::put;
    void put(const char *p, size_t n) override { text.append(p, n); }
    std::string text;
};

// The trace file's text: a "Transmit: " or "Receive: " header line at each
// change of direction, blank line between groups, characters wrapped at 78
// columns, no line break after the last one.
void formatTrace(const TraceRecord &trace, bool hex, ByteSink &out);

// The log file's text: two title lines, then each entry oldest first.
void formatLog(const DispatchLog &log, bool hex, ByteSink &out);

// A file that could not be opened, written or closed: the VfError of its DOS
// code, and the reason in the system's own words ("No space left on device",
// "it is a symbolic link") for whoever can show more than the DOS text.
class FileWriteError : public VfError {
public:
    FileWriteError(const VfError &error, std::string reason) : VfError(error), reason_(std::move(reason)) {}
    const std::string &reason() const { return reason_; }

private:
    std::string reason_;
};

// A file written through a 512-byte buffer with POSIX calls. Errors are
// FileWriteErrors. After a failed write the caller should abandon() the
// file: it is then closed holding what had reached it.
class BufferedFileWriter final : public ByteSink {
public:
    static constexpr size_t kBufferSize = 512;

    BufferedFileWriter() = default;
    BufferedFileWriter(const BufferedFileWriter &) = delete;
    BufferedFileWriter &operator=(const BufferedFileWriter &) = delete;
    // Closes without flushing if still open.
    ~BufferedFileWriter() override;

    // Creates `name`, or empties the regular file of that name. What is there
    // is looked at before it is changed: a symbolic link (never followed), a
    // file with another name too (a hard link), a folder, a device or a FIFO
    // is refused with code 5 and left as it is, and so is a read-only file
    // (no owner write bit), whoever runs the program. Throws FileWriteError;
    // on failure nothing is open.
    void open(const std::string &name);
    using ByteSink::put;
    // Throws VfError when flushing a full buffer fails.
    void put(const char *p, size_t n) override;
    // Flushes and closes. Throws VfError; the file is closed either way.
    void close();
    // Closes without writing what is still buffered. Never throws.
    void abandon() noexcept;
    bool isOpen() const { return fd_ >= 0; }

private:
    void flush();

    int fd_ = -1;
    size_t used_ = 0;
    char buf_[kBufferSize];
};

} // namespace vf
