#include "intel_hex_check.h"

#include <array>

namespace vf {

namespace {

constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kNotHex = 0xFF;

// Value of each byte as a hex digit, kNotHex for the rest: one load per digit.
constexpr std::array<uint8_t, 256> kHexValue = [] {
    std::array<uint8_t, 256> t{};
    t.fill(kNotHex);
    for (int i = 0; i < 10; ++i)
        t['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t['A' + i] = static_cast<uint8_t>(10 + i);
        t['a' + i] = static_cast<uint8_t>(10 + i);
    }
    return t;
}();

bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }
bool isLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

std::string hex2(uint8_t b)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[b >> 4], kDigits[b & 15]};
}

std::string num(uint64_t n) { return std::to_string(n); }

// A byte as a technician can spot it in an editor or a hex dump.
std::string describe(uint8_t c)
{
    switch (c) {
    case ' ':
        return "a space";
    case '\t':
        return "a tab";
    case '\r':
        return "a line end (0D)";
    case '\n':
        return "a line end (0A)";
    case '"':
        return "'\"'";
    case kCtrlZ:
        return "Ctrl-Z (1A)";
    default:
        break;
    }
    if (c > 0x20 && c < 0x7F)
        return std::string("\"") + static_cast<char>(c) + '"';
    return "byte " + hex2(c);
}

} // namespace

void IntelHexCheck::feed(std::string_view bytes) { feed(bytes.data(), bytes.size()); }

void IntelHexCheck::feed(const void *data, size_t size)
{
    const auto *p = static_cast<const uint8_t *>(data);
    const uint8_t *const end = p + size;
    size_ += size;
    while (p < end) {
        if (state_ == State::Digits) {
            p = scanDigits(p, end);
            if (p == end)
                break;
        }
        step(*p++);
    }
}

// The hot path: a record's hex digits, two at a time, stopping before the
// first byte that is not one (left to step()). A digit cut off by the end of
// the piece waits in highNibble_.
const uint8_t *IntelHexCheck::scanDigits(const uint8_t *p, const uint8_t *end)
{
    const uint8_t *const start = p;
    const auto add = [this](uint8_t b) {
        if (bytes_ < 4) {
            if (bytes_ == 0)
                length_ = b;
            else if (bytes_ == 3)
                type_ = b;
        }
        sum_ = static_cast<uint8_t>(sum_ + b);
        last_ = b;
        ++bytes_;
    };
    if ((digits_ & 1) && p < end) {
        const uint8_t low = kHexValue[*p];
        if (low == kNotHex)
            return p;
        add(static_cast<uint8_t>(highNibble_ << 4 | low));
        ++p;
    }
    while (end - p >= 2) {
        const uint8_t high = kHexValue[p[0]];
        const uint8_t low = kHexValue[p[1]];
        if ((high | low) > 15)
            break;
        add(static_cast<uint8_t>(high << 4 | low));
        p += 2;
    }
    if (p < end && kHexValue[*p] != kNotHex)
        highNibble_ = kHexValue[*p++];
    const auto consumed = static_cast<uint64_t>(p - start);
    digits_ += consumed;
    column_ += consumed;
    return p;
}

void IntelHexCheck::step(uint8_t c)
{
    // CR LF is one line end; CR alone and LF alone are one each.
    if (c == '\n' && prevCR_) {
        prevCR_ = false;
        return;
    }
    prevCR_ = c == '\r';

    if (state_ == State::Padding) {
        if (c != kCtrlZ && !lineBad_ && problemAt(line_))
            first_.text = describe(c) + " after the Ctrl-Z of line " + num(ctrlZLine_) + "; only more Ctrl-Z may follow.";
        if (isLineEnd(c)) {
            ++line_;
            column_ = 0;
            lineBad_ = false;
        }
        return;
    }
    if (isLineEnd(c)) {
        endLine();
        return;
    }
    ++column_;

    switch (state_) {
    case State::LineStart:
    case State::Blanks: {
        if (isBlank(c)) {
            state_ = State::Blanks;
            break;
        }
        if (c == kCtrlZ) {
            ctrlZ();
            break;
        }
        const bool afterBlanks = state_ == State::Blanks;
        lastContentLine_ = line_;
        state_ = State::SkipLine;
        if (endSeen_) {
            if (problemAt(line_)) {
                first_.text = c == ':' ? "record after the end-of-file record of line " + num(endLine_) + "."
                                       : describe(c) + " after the end-of-file record of line " + num(endLine_)
                                             + "; only blanks, line ends and Ctrl-Z may follow it.";
            }
        } else if (afterBlanks) {
            if (problemAt(line_))
                first_.text = "line starts with blanks; a record starts with \":\" in column 1.";
        } else if (c != ':') {
            if (problemAt(line_))
                first_.text = "line starts with " + describe(c) + ", not \":\".";
        } else {
            state_ = State::Digits;
            digits_ = 0;
            bytes_ = 0;
            sum_ = 0;
        }
        break;
    }
    case State::Digits: // c is no hex digit: scanDigits() took those
        if (isBlank(c)) {
            blankColumn_ = column_;
            state_ = State::TrailingBlanks;
        } else if (c == kCtrlZ) {
            finishRecord();
            ctrlZ();
        } else {
            state_ = State::SkipLine;
            if (problemAt(line_)) {
                first_.text = c == ':' ? "second \":\" in column " + num(column_) + "; each record needs a line of its own."
                                       : "column " + num(column_) + " holds " + describe(c) + ", not a hex digit.";
            }
        }
        break;
    case State::TrailingBlanks:
        if (isBlank(c))
            break;
        if (c == kCtrlZ) {
            finishRecord();
            ctrlZ();
            break;
        }
        state_ = State::SkipLine;
        if (problemAt(line_)) {
            first_.text = kHexValue[c] != kNotHex ? "blank in column " + num(blankColumn_) + " inside the record."
                                                  : "column " + num(column_) + " holds " + describe(c) + " after the record.";
        }
        break;
    case State::SkipLine:
    case State::Padding:
        break;
    }
}

void IntelHexCheck::endLine()
{
    if (state_ == State::Digits || state_ == State::TrailingBlanks)
        finishRecord();
    state_ = State::LineStart;
    ++line_;
    column_ = 0;
    lineBad_ = false;
}

// The record of this line is complete: its digits, length, checksum and type,
// in that order: a lost pair of digits is named as a wrong length, not as the
// wrong checksum it also causes.
void IntelHexCheck::finishRecord()
{
    if (digits_ & 1) {
        if (problemAt(line_))
            first_.text = "record has " + num(digits_) + " hex digits, an odd count.";
        return;
    }
    if (bytes_ < 5) {
        if (problemAt(line_))
            first_.text = "record has " + num(bytes_) + " bytes; the shortest has 5 (length, address, type, checksum).";
        return;
    }
    if (bytes_ - 5 != length_) {
        if (problemAt(line_)) {
            first_.text = "length byte is " + hex2(length_) + " (" + num(length_) + " data bytes), the record holds "
                + num(bytes_ - 5) + ".";
        }
        return;
    }
    const auto expected = static_cast<uint8_t>(-static_cast<uint8_t>(sum_ - last_));
    if (expected != last_) {
        if (problemAt(line_))
            first_.text = "checksum is " + hex2(last_) + ", the record's bytes give " + hex2(expected) + ".";
        return;
    }
    if (type_ > 5) {
        if (problemAt(line_))
            first_.text = "record type is " + hex2(type_) + "; known types are 00 to 05.";
        return;
    }
    if (type_ == 1) {
        endSeen_ = true;
        endLine_ = line_;
    }
}

// A DOS end-of-file mark: the end of the text once the end-of-file record is
// in, a fault before it.
void IntelHexCheck::ctrlZ()
{
    if (endSeen_) {
        state_ = State::Padding;
        ctrlZLine_ = line_;
        return;
    }
    state_ = State::SkipLine;
    if (!lineBad_ && problemAt(line_))
        first_.text = "Ctrl-Z (DOS end-of-file mark) in column " + num(column_) + ", before the end-of-file record.";
}

bool IntelHexCheck::problemAt(uint64_t line)
{
    lineBad_ = true;
    if (hasProblem_) {
        ++further_;
        return false;
    }
    hasProblem_ = true;
    first_.line = line;
    return true;
}

FirmwareCheckResult IntelHexCheck::finish()
{
    if (state_ == State::Digits || state_ == State::TrailingBlanks)
        finishRecord();
    if (size_ == 0) {
        if (problemAt(1))
            first_.text = "the file is empty.";
    } else if (!endSeen_) {
        if (problemAt(lastContentLine_ + 1))
            first_.text = "the file ends without an end-of-file record (:00000001FF).";
    }
    FirmwareCheckResult result;
    result.passed = !hasProblem_;
    result.first = first_;
    result.furtherProblems = further_;
    result.size = size_;
    return result;
}

} // namespace vf
