/*
 * Checks Intel HEX text given in pieces and reports the first problem with its line, plus a count
 * of further ones. feed() hands a record's hex digits to scanDigits() and the remaining bytes to
 * step(), a state machine that keeps its place in members, so a piece may end anywhere. Once a
 * record is complete, finishRecord() judges it and passes data bytes to noteData(), which watches
 * for addresses going backwards. In KeepImage mode keepData() also stores the bytes and compares
 * overlaps. Callers feed all bytes, call finish() once, then ask jumpedBack() whether a KeepImage
 * pass is needed.
 */
#include "intel_hex_check.h"

#include "platform/ascii.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace vf {

namespace {

// Has bits above the low four set, so OR-ing two table values gives more than 15 as soon as one of
// them is no digit; scanDigits() relies on this.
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

// An address as 0x and at least 8 upper-case hex digits.
std::string addressText(uint64_t a)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    // The loop runs on past 8 digits when needed: with base FFFF0000, the second byte of a record
    // at FFFF has address 0x100000000, as addresses are 64-bit and do not wrap there.
    for (; a != 0 || digits.size() < 8; a >>= 4)
        digits.insert(digits.begin(), kDigits[a & 15]);
    return "0x" + digits;
}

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
    // Only visible ASCII is quoted; control bytes and bytes from 7F up are given in hex, as they
    // may not show in a message.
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
            // Stops at the first byte that is no digit, or at the end of the piece; in the latter
            // case there is no byte left for step() to read.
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
        // Bytes beyond the buffer are counted but not stored: an overlong line cannot write past
        // record_, and the length message still gives the true count.
        if (bytes_ < record_.size())
            record_[bytes_] = b;
        if (bytes_ < 4) {
            if (bytes_ == 0)
                length_ = b;
            else if (bytes_ == 3)
                type_ = b;
        }
        // The sum takes in every byte, the checksum too, because which byte is last is known only
        // when the record ends; finishRecord() takes last_ out again.
        sum_ = static_cast<uint8_t>(sum_ + b);
        last_ = b;
        ++bytes_;
    };
    // An odd count means the previous piece ended between the two digits of a byte. Fed as ":1"
    // and "0...", the 1 waits in highNibble_ and the 0 completes the byte 10.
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
    // A single digit is left when the piece ends after it or a non-digit follows. Counting it
    // makes digits_ odd, which either resumes the byte in the next piece or lets finishRecord()
    // report the odd count.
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
        // Cleared so that only one LF is absorbed: CR LF LF ends two lines. As a member, the flag
        // also works when CR and LF arrive in different pieces.
        prevCR_ = false;
        return;
    }
    prevCR_ = c == '\r';

    if (state_ == State::Padding) {
        // The lineBad_ test must precede problemAt(), which counts each call: a line of padding
        // gives one problem however many wrong bytes it has. A line end itself counts as a wrong
        // byte here.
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
    // Columns count from 1, and scanDigits() adds the digits it takes. In ":10z" the colon is
    // column 1, the digits bring the count to 3, and the z is reported in column 4.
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
        // Read before state_ is overwritten below. SkipLine is the default outcome, so a line that
        // starts wrongly is reported once and its rest ignored; only the branch for a proper ":"
        // replaces it.
        const bool afterBlanks = state_ == State::Blanks;
        lastContentLine_ = line_;
        state_ = State::SkipLine;
        // Tested first, so that even a well-formed record after the end-of-file record is a
        // problem and is never parsed.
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
            // The record is not judged yet, since the next byte that is not blank decides: a hex
            // digit means the blank was inside the record, and the message then names the first
            // blank's column.
            blankColumn_ = column_;
            state_ = State::TrailingBlanks;
        } else if (c == kCtrlZ) {
            // The record must be finished first: it may be the end-of-file record, and ctrlZ()
            // accepts the mark only once endSeen_ is set.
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
    // length_ and type_ are not reset at the ":", so a record too short to have set both must
    // leave here, before values of an earlier record are used.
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
    // The checksum is the two's complement of the sum of the other bytes. For :00000001FF these
    // add up to 01, and its negation in 8 bits is FF.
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
    } else if (type_ == 0 && length_ > 0) {
        // The 16-bit record address is added to the current base: after a type 04 record with data
        // 0800 the base is 08000000, and address 0100 gives 08000100. Type 02 data shifts by 4
        // instead, so 1000 gives 10000.
        noteData(base_ + (uint64_t{record_[1]} << 8 | record_[2]), record_.data() + 4, length_);
    } else if ((type_ == 2 || type_ == 4) && length_ == 2) {
        const uint64_t value = uint64_t{record_[4]} << 8 | record_[5];
        base_ = type_ == 2 ? value << 4 : value << 16;
    }
}

void IntelHexCheck::noteData(uint64_t address, const uint8_t *data, size_t count)
{
    if (mode_ == Mode::KeepImage)
        keepData(address, data, count);
    // highWater_ is one past the highest data byte so far. After 16 bytes at 0100 it is 0110: a
    // record at 0110 goes on normally, one at 010F jumps back. Without such a jump no two records
    // can overlap.
    if (anyData_ && address < highWater_)
        jumpedBack_ = true;
    anyData_ = true;
    highWater_ = std::max(highWater_, address + count);
}

uint64_t IntelHexCheck::lineOf(const Run &run, size_t offset) const
{
    const auto after = std::upper_bound(run.lines.begin(), run.lines.end(), offset,
                                        [](size_t o, const auto &entry) { return o < entry.first; });
    return std::prev(after)->second;
}

// Compares the record with what earlier records gave, then keeps the bytes
// no record gave yet. A record is appended to the run it continues; one that
// lands in front of a run starts a run of its own (prepending would copy the
// run for every record of a file written backwards).
void IntelHexCheck::keepData(uint64_t address, const uint8_t *data, size_t count)
{
    const uint64_t end = address + count;
    // The run holding `a`, or image_.end().
    const auto holding = [this](uint64_t a) {
        // Runs never overlap, so only the last run starting at or before `a` can hold it.
        auto next = image_.upper_bound(a);
        if (next == image_.begin())
            return image_.end();
        auto run = std::prev(next);
        return a < run->first + run->second.bytes.size() ? run : image_.end();
    };
    for (uint64_t a = address; a < end;) {
        const auto run = holding(a);
        if (run == image_.end()) {
            const auto next = image_.upper_bound(a);
            a = next == image_.end() ? end : std::min(end, next->first);
            continue;
        }
        const uint64_t stop = std::min(end, run->first + run->second.bytes.size());
        for (; a < stop; ++a) {
            const uint8_t earlier = run->second.bytes[a - run->first];
            const uint8_t given = data[a - address];
            if (earlier != given) {
                if (problemAt(line_)) {
                    first_.text = "address " + addressText(a) + " was given " + hex2(earlier) + " by line "
                        + num(lineOf(run->second, a - run->first)) + "; this line gives " + hex2(given) + ".";
                }
                // Nothing has been stored yet, so a conflicting record leaves the image as it was
                // and counts as one problem, however many bytes differ.
                return;
            }
        }
    }
    // Fills only the gaps. If a run holds 0100 to 010F and 16 bytes arrive at 0108, the first 8
    // were compared above; this loop skips to 0110 and appends the other 8 to that run.
    for (uint64_t a = address; a < end;) {
        if (const auto run = holding(a); run != image_.end()) {
            a = run->first + run->second.bytes.size();
            continue;
        }
        const auto next = image_.upper_bound(a);
        const uint64_t stop = next == image_.end() ? end : std::min(end, next->first);
        Run *target = nullptr;
        if (next != image_.begin()) {
            Run &before = std::prev(next)->second;
            if (std::prev(next)->first + before.bytes.size() == a)
                target = &before;
        }
        if (target == nullptr)
            target = &image_[a];
        // Must come before the insert, while bytes.size() is still the offset of the first new
        // byte.
        if (target->lines.empty() || target->lines.back().second != line_)
            target->lines.emplace_back(target->bytes.size(), line_);
        target->bytes.insert(target->bytes.end(), data + (a - address), data + (stop - address));
        a = stop;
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

// Counts a problem and marks the line bad. It returns true only for the first problem, so callers
// set first_.text only then and later problems cannot overwrite it.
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
    // The last line may lack a line end; its record is judged here. That can still set endSeen_ or
    // jumpedBack_, so neither is settled before this call.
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

FirmwareCheckResult checkIntelHex(std::string_view bytes)
{
    IntelHexCheck stream;
    stream.feed(bytes);
    FirmwareCheckResult result = stream.finish();
    if (!stream.jumpedBack())
        return result;
    // The second pass repeats all the checks and adds the overlap comparison, so its result
    // replaces the first one whole and its first problem is the earliest of either kind.
    IntelHexCheck image(IntelHexCheck::Mode::KeepImage);
    image.feed(bytes);
    return image.finish();
}

} // namespace vf
