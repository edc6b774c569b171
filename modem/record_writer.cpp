#include "record_writer.h"

#include "platform/dir_search.h"
#include "platform/dos_errors.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vf {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kLogIndent = "                                        "; // 40 spaces
static_assert(kLogIndent.size() == kLogFixedWidth);

constexpr std::string_view kLogTitle = "Time      Type      SubType       Data  OtherData\r\n"
                                       "----      ----      -------       ----  ---------\r\n";

constexpr std::string_view kTypeNames[] = {"", "dispatch", "trigger", "error"};
constexpr std::string_view kSubTypeNames[] = {"",             "readcom", "writecom", "line status",
                                              "modem status", "avail",   "timer",    "data",
                                              "status"};
// Bits of a modem status value, bit 0 first, each with its trailing space.
constexpr std::string_view kModemBitNames[] = {"DCTS ", "DDSR ", "TERI ", "DDCD ",
                                               "CTS ",  "DSR ",  "RI ",   "DCD "};

template <size_t N>
std::string_view nameOf(const std::string_view (&names)[N], uint8_t index)
{
    return index < N ? names[index] : std::string_view();
}

void putPadded(ByteSink &out, std::string_view s, size_t width)
{
    out.put(s);
    for (size_t i = s.size(); i < width; ++i)
        out.put(" ", 1);
}

// Decimal, zero-padded on the left to 8 digits; a longer number whole.
void putTime(ByteSink &out, uint32_t t)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + t % 10);
        t /= 10;
    } while (t != 0);
    for (int i = n; i < 8; ++i)
        out.put("0", 1);
    while (n > 0)
        out.put(&digits[--n], 1);
}

void putHex4(ByteSink &out, uint16_t v)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const char text[4] = {kHexDigits[v >> 12 & 0xF], kHexDigits[v >> 8 & 0xF], kHexDigits[v >> 4 & 0xF],
                          kHexDigits[v & 0xF]};
    out.put(text, 4);
}

FileWriteError errnoError(int err, bool pathMissing = false)
{
    return FileWriteError(dosError(dosCodeForErrno(err, true, pathMissing)), files::errorText(err));
}

// What is in the place of a file to write, when it is not one: refused as a
// file the program may not write.
FileWriteError notAFile(const std::string &what)
{
    return FileWriteError(dosError(dosCodeForErrno(EACCES, true)), what);
}

const char *kindText(files::Status::Kind kind)
{
    switch (kind) {
    case files::Status::Kind::Link: return "it is a symbolic link";
    case files::Status::Kind::Directory: return "it is a folder";
    case files::Status::Kind::Fifo: return "it is a FIFO, not a regular file";
    case files::Status::Kind::Regular: break;
    case files::Status::Kind::Other: return "it is a device or a socket, not a regular file";
    }
    return "it is not a regular file";
}

// A new file and something else that comes and goes in its place can race
// an open; after this many rounds the open gives up.
constexpr int kOpenRounds = 3;

} // namespace

CharItem charItem(uint8_t ch, bool hex) noexcept
{
    CharItem item{};
    const uint8_t firstPrintable = hex ? 0x21 : 0x20;
    if (ch >= firstPrintable && ch <= 0x7E) {
        item.text[0] = char(ch);
        item.width = 1;
        return item;
    }
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    uint8_t n = 0;
    item.text[n++] = '[';
    if (hex) {
        item.text[n++] = kHexDigits[ch >> 4];
        item.text[n++] = kHexDigits[ch & 0xF];
    } else {
        if (ch >= 100)
            item.text[n++] = char('0' + ch / 100);
        if (ch >= 10)
            item.text[n++] = char('0' + ch / 10 % 10);
        item.text[n++] = char('0' + ch % 10);
    }
    item.text[n++] = ']';
    item.width = n;
    return item;
}

void formatTrace(const TraceRecord &trace, bool hex, ByteSink &out)
{
    int column = 0;
    uint8_t direction = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        const TraceRecord::Entry e = trace.at(i);
        if (i == 0 || e.direction != direction) {
            if (i != 0)
                out.put("\r\n\r\n");
            column = 0;
            out.put(e.direction == kTraceTransmit ? "Transmit: \r\n" : "Receive: \r\n");
            direction = e.direction;
        }
        const CharItem item = charItem(e.ch, hex);
        column += item.width;
        if (column > kTraceLineWidth) {
            out.put(kCrLf);
            column = item.width;
        }
        out.put(item.view());
    }
}

void formatLog(const DispatchLog &log, bool hex, ByteSink &out)
{
    out.put(kLogTitle);
    log.forEach([&](const LogEntryView &e) {
        putTime(out, e.time);
        out.put("  ");
        putPadded(out, nameOf(kTypeNames, e.type), 8);
        out.put("  ");
        putPadded(out, nameOf(kSubTypeNames, e.subType), 12);
        out.put("  ");
        putHex4(out, e.data);
        out.put("  ");
        if (e.otherSize() > 0) {
            // The count runs one ahead of the column, so a full line ends at 77.
            int column = kLogFixedWidth + 1;
            for (size_t i = 0; i < e.otherSize(); ++i) {
                const CharItem item = charItem(e.other(i), hex);
                column += item.width;
                if (column > kLogWrapColumn) {
                    out.put(kCrLf);
                    out.put(kLogIndent);
                    column = kLogFixedWidth + 1 + item.width;
                }
                out.put(item.view());
            }
        }
        out.put(kCrLf);
        if (e.subType == logsub::kModemStatus) {
            out.put(kLogIndent);
            for (int bit = 0; bit < 8; ++bit)
                if (e.data & (1u << bit))
                    out.put(kModemBitNames[bit]);
            out.put(kCrLf);
        }
    });
}

BufferedFileWriter::~BufferedFileWriter()
{
    abandon();
}

void BufferedFileWriter::open(const std::string &name)
{
    abandon();
    // Opened as it is, neither created over nor emptied, so that nothing
    // changes before it has been looked at: in a folder others share, a
    // link planted in the file's place must not make the program empty and
    // write whatever it leads to.
    int fd = -1;
    bool created = false;
    int err = ENOENT;
    for (int round = 0; fd < 0 && round < kOpenRounds; ++round) {
        fd = files::openExistingForWriting(name);
        err = errno;
        if (fd >= 0 || err != ENOENT)
            break;
        fd = files::createForWriting(name);
        err = errno;
        created = fd >= 0;
        if (fd < 0 && err != EEXIST)
            break;
    }
    if (fd < 0) {
        files::Status there;
        if (files::entryStatusOf(name, there) && !there.regular())
            throw notAFile(kindText(there.kind));
        // Where the file is created, ENOENT can only mean a folder of the
        // path is missing.
        throw errnoError(err, err == ENOENT);
    }
    files::Status st;
    if (!files::statusOf(fd, st)) {
        err = errno;
        files::closeFile(fd);
        throw errnoError(err);
    }
    if (!st.regular()) {
        files::closeFile(fd);
        throw notAFile(kindText(st.kind));
    }
    // A name another user gave one of our files in a shared folder (a hard
    // link) is as much a way into it as a symbolic link.
    if (!created && st.names > 1) {
        files::closeFile(fd);
        throw notAFile("it has another name too (a hard link)");
    }
    // A read-only file is not replaced, also not by root,
    // whom the kernel would let write it.
    if (!created && isReadOnlyMode(st.mode)) {
        files::closeFile(fd);
        throw errnoError(EACCES);
    }
    if (!files::setBlockingWrites(fd) || (!created && !files::emptyFile(fd))) {
        err = errno;
        files::closeFile(fd);
        throw errnoError(err);
    }
    fd_ = fd;
    used_ = 0;
}

void BufferedFileWriter::put(const char *p, size_t n)
{
    while (n > 0) {
        if (used_ == kBufferSize)
            flush();
        const size_t take = std::min(n, kBufferSize - used_);
        std::memcpy(buf_ + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
    }
}

void BufferedFileWriter::flush()
{
    size_t done = 0;
    while (done < used_) {
        const ssize_t w = files::writeSome(fd_, buf_ + done, used_ - done);
        if (w < 0)
            throw errnoError(errno);
        if (w == 0) // a device that takes nothing and reports nothing
            throw errnoError(EIO);
        done += size_t(w);
    }
    used_ = 0;
}

void BufferedFileWriter::close()
{
    if (fd_ < 0)
        return;
    try {
        flush();
    } catch (...) {
        abandon();
        throw;
    }
    const int fd = fd_;
    fd_ = -1;
    // A late write error (network or quota) shows up only here.
    if (files::closeFile(fd) != 0)
        throw errnoError(errno);
}

void BufferedFileWriter::abandon() noexcept
{
    if (fd_ >= 0) {
        files::closeFile(fd_);
        fd_ = -1;
    }
    used_ = 0;
}

} // namespace vf
