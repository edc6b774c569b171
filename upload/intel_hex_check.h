#pragma once
// The Intel HEX rules a firmware file must follow before it is sent, checked
// on a stream of bytes: feed() any number of times with pieces of any size,
// then finish(). Pure (no file, no clock, no Qt) and, in Stream mode, of
// constant memory: the state is a few counters and the record being read,
// whatever the file size or line length. The result does not depend on how
// the bytes were cut into pieces.
//
// What passes:
//  - every record is one line: ':' in column 1, then an even count of hex
//    digits (upper or lower case), at least 10; its first byte (the length)
//    equals its count of data bytes (all bytes less length, 2 address bytes,
//    type and checksum); its last byte is the two's complement of the sum of
//    the others; its type (fourth byte) is 00 to 05;
//  - exactly one end-of-file record (type 01), after every other record;
//  - line ends CR LF, LF or CR alone, mixed freely; the last line may have none;
//  - blank lines (nothing, or only spaces and tabs) anywhere, and spaces or
//    tabs after a record's last digit: they carry nothing a loader reads;
//  - after the end-of-file record nothing but line ends, spaces, tabs and a
//    DOS end-of-file mark: a Ctrl-Z (1A) ends the text, so only more Ctrl-Z
//    (sector padding) may follow the first one.
// What fails: anything else, an empty file included. Each line holds at most
// one problem (the first found on it); a missing end-of-file record is one
// more, placed on the line after the last one that holds more than blanks.
//
//  - no address is given two different values: a data record may repeat
//    bytes an earlier one gave, never change them (two images merged into
//    one file would otherwise pass with either image's byte at the place,
//    depending on the loader). Addresses are those of the extended segment
//    (02) and extended linear (04) records of length 2, plus the record's
//    offset, counted on without wrapping.
//
// Not checked: gaps, order, and the lengths particular record types have by
// convention; the boot loader judges the image itself.
//
// Overlaps cost nothing in a file whose records ascend (each one starts at
// or above the end of everything written before it), the usual case: only
// the highest address written is kept. A record that starts below it makes
// jumpedBack() true; the verdict on overlaps then takes a second pass over
// the same bytes with a check made with KeepImage, which keeps every data
// byte given so far (memory grows with the data) and whose finish() replaces
// the first pass's. checkIntelHex() does both for bytes in memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vf {

struct FirmwareProblem {
    // 1-based line of the file; 0 when the problem is the file as a whole
    // (it could not be opened or read to its end).
    uint64_t line = 0;
    // One plain sentence ending in '.', with the figures that let a
    // technician find the fault, e.g. "checksum is 3A, the record's bytes
    // give 3B."; the caller puts the file name and line in front.
    std::string text;

    bool operator==(const FirmwareProblem &) const = default;
};

struct FirmwareCheckResult {
    bool passed = false;
    FirmwareProblem first;         // empty text (line 0) when passed
    uint64_t furtherProblems = 0;  // problems after the first one
    uint64_t size = 0;             // bytes checked (the file's size)
    std::string sha256;            // 64 lower-case hex digits, only when asked for

    bool operator==(const FirmwareCheckResult &) const = default;
};

class IntelHexCheck {
public:
    enum class Mode : uint8_t {
        Stream,    // constant memory; overlaps only noticed (jumpedBack())
        KeepImage, // the second pass: every data byte kept, overlaps judged
    };
    explicit IntelHexCheck(Mode mode = Mode::Stream) : mode_(mode) {}

    void feed(std::string_view bytes);
    void feed(const void *data, size_t size);
    // Ends the input and gives the verdict. Call once; the check is spent.
    FirmwareCheckResult finish();
    // A data record started below the end of an earlier one: in Stream
    // mode, the overlaps are still to be judged by a KeepImage pass.
    bool jumpedBack() const { return jumpedBack_; }

private:
    // The data bytes given so far from a start address on, and from which
    // offset on each line gave them (ascending offsets).
    struct Run {
        std::vector<uint8_t> bytes;
        std::vector<std::pair<uint64_t, uint64_t>> lines;
    };

    enum class State : uint8_t {
        LineStart,      // nothing on this line yet
        Blanks,         // only spaces and tabs so far
        Digits,         // ':' and hex digits
        TrailingBlanks, // a record, then spaces or tabs
        SkipLine,       // this line has its problem; wait for its end
        Padding,        // after a Ctrl-Z behind the end-of-file record
    };

    const uint8_t *scanDigits(const uint8_t *p, const uint8_t *end);
    void step(uint8_t c);
    void endLine();
    void finishRecord();
    void ctrlZ();
    // Counts a problem on `line` and marks the current line bad. True when
    // it is the file's first problem: the caller then writes first_.text.
    bool problemAt(uint64_t line);
    // The data bytes of this line's record, now known to be well formed.
    void noteData(uint64_t address, const uint8_t *data, size_t count);
    void keepData(uint64_t address, const uint8_t *data, size_t count);
    uint64_t lineOf(const Run &run, size_t offset) const;

    Mode mode_;

    State state_ = State::LineStart;
    bool prevCR_ = false;      // a LF right after a CR ends no second line
    bool lineBad_ = false;
    uint64_t line_ = 1;
    uint64_t column_ = 0;      // bytes of this line consumed, line end excluded

    // The record on this line.
    uint64_t digits_ = 0;
    uint64_t bytes_ = 0;
    uint64_t blankColumn_ = 0; // first blank after the digits
    uint8_t highNibble_ = 0;   // while digits_ is odd
    uint8_t sum_ = 0;
    uint8_t length_ = 0;
    uint8_t type_ = 0;
    uint8_t last_ = 0;
    // The record's bytes as far as a well-formed one goes (length, address,
    // type, up to 255 data bytes, checksum).
    std::array<uint8_t, 260> record_{};

    uint64_t base_ = 0;        // from the last 02 or 04 record
    bool anyData_ = false;
    uint64_t highWater_ = 0;   // one past the highest address written
    bool jumpedBack_ = false;
    std::map<uint64_t, Run> image_; // KeepImage only, by start address

    bool endSeen_ = false;
    uint64_t endLine_ = 0;
    uint64_t ctrlZLine_ = 0;
    uint64_t lastContentLine_ = 0;
    uint64_t size_ = 0;

    bool hasProblem_ = false;
    FirmwareProblem first_;
    uint64_t further_ = 0;
};

// Both passes over bytes in memory, the second only when the first jumped
// back.
FirmwareCheckResult checkIntelHex(std::string_view bytes);

} // namespace vf
