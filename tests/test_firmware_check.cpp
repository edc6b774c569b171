// The firmware file check: which files pass, the first problem and its line,
// the count of further problems, and the reading around the check (pieces,
// long lines, unreadable names, the SHA-256).
#include "upload/firmware_check.h"
#include "support/intel_hex_writer.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>

using vf::FirmwareCheckResult;

namespace vf {
// Googletest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of FirmwareCheckResult. It makes a failed comparison of two whole results readable.
inline void PrintTo(const FirmwareCheckResult &r, std::ostream *os)
{
    *os << (r.passed ? "passed" : "failed") << ", line " << r.first.line << ": \"" << r.first.text << "\", "
        << r.furtherProblems << " further, " << r.size << " bytes";
}
} // namespace vf

namespace test_firmware_check {

namespace {

// Valid records: data (type 00), extended linear address (04), end of file (01).
const std::string kRecord1 = ":10010000214601360121470136007EFE09D2190140";
// Its 16 bytes start at 0x0110, right behind kRecord1's 0x0100 to 0x010F, so the two never
// overlap. Both records have 43 characters: the colon, 8 digits of length, address and type, 32 of
// data and 2 of checksum. Hence substr(0, 41) cuts off just the checksum, and whatever is appended
// to a record starts in column 44.
const std::string kRecord2 = ":100110002146017E17C20001FF5F16002148011928";
// The data 0800 is the upper half of the address, so a following kRecord1 lands at 0x08000100.
const std::string kExtendedAddress = ":020000040800F2";
const std::string kEndOfFile = ":00000001FF";

std::string lower(std::string s)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold. The colon and the decimal digits come through unchanged.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The line end follows the last record too, so cases that need an unfinished last line append that
// record to the result by hand.
std::string lines(std::initializer_list<std::string> records, const std::string &eol = "\r\n")
{
    std::string text;
    for (const std::string &r : records)
        text += r + eol;
    return text;
}

struct Case {
    const char *name;
    std::string content;
    bool passed;
    uint64_t line;       // of the first problem
    std::string text;    // of the first problem
    uint64_t further;
};

// Keeps the parameter shown with a failed test down to the case name instead of a dump of the
// struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Feeds the bytes in order and lets substr shorten the last piece. The piece size must not be 0,
// or the loop would not advance. Empty input feeds nothing at all, so finish() alone has to report
// the empty file.
FirmwareCheckResult checkInPieces(std::string_view bytes, size_t piece)
{
    vf::IntelHexCheck check;
    for (size_t at = 0; at < bytes.size(); at += piece)
        check.feed(bytes.substr(at, piece));
    return check.finish();
}

std::string writeFile(const QTemporaryDir &dir, const std::string &name, std::string_view content)
{
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    // Writing by length keeps the NUL bytes of the binary cases, and the temporary stream closes
    // the file at the end of the statement, before the check opens it.
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

class FirmwareFiles : public ::testing::TestWithParam<Case> {};

// The file as the window will check it; the pure check fed one byte and
// seven bytes at a time must say exactly the same.
TEST_P(FirmwareFiles, FirstProblemAndItsLine)
{
    const Case &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FirmwareCheckResult r = vf::checkFirmwareFile(writeFile(dir, "fw.hex", c.content));

    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.first.line, c.line);
    EXPECT_EQ(r.first.text, c.text);
    EXPECT_EQ(r.furtherProblems, c.further);
    // The size is that of the whole file even when a problem turns up early, so the check has to
    // go on to the end.
    EXPECT_EQ(r.size, c.content.size());
    EXPECT_TRUE(r.sha256.empty()) << "only when asked for";
    // One byte at a time separates CR from LF and splits each pair of hex digits; seven at a time
    // moves the cuts through the records. Comparing whole results covers the size and the count of
    // further problems as well.
    EXPECT_EQ(checkInPieces(c.content, 1), r);
    EXPECT_EQ(checkInPieces(c.content, 7), r);
}

const Case kCases[] = {
    // Files that pass.
    {"CR LF", lines({kExtendedAddress, kRecord1, kRecord2, kEndOfFile}), true, 0, "", 0},
    {"lower-case hex digits", lines({lower(kExtendedAddress), lower(kRecord1), lower(kRecord2), lower(kEndOfFile)}), true, 0, "", 0},
    {"LF only", lines({kRecord1, kRecord2, kEndOfFile}, "\n"), true, 0, "", 0},
    {"CR only", lines({kRecord1, kRecord2, kEndOfFile}, "\r"), true, 0, "", 0},
    {"mixed line ends", kRecord1 + "\r\n" + kRecord2 + "\n" + kEndOfFile + "\r", true, 0, "", 0},
    {"no final line end", lines({kRecord1, kRecord2}) + kEndOfFile, true, 0, "", 0},
    {"trailing Ctrl-Z", lines({kRecord1, kEndOfFile}) + "\x1A", true, 0, "", 0},
    {"Ctrl-Z padding right after the end record", lines({kRecord1}) + kEndOfFile + "\x1A\x1A\x1A\x1A", true, 0, "", 0},
    {"blank lines and blanks after records", "\r\n" + kRecord1 + " \t\r\n   \r\n" + kRecord2 + "\r\n" + kEndOfFile + "\r\n\r\n \t\r\n",
     true, 0, "", 0},

    // Files that fail.
    {"empty file", "", false, 1, "the file is empty.", 0},
    {"bad checksum", lines({kExtendedAddress, kRecord1.substr(0, 41) + "3A", kEndOfFile}), false, 2,
     "checksum is 3A, the record's bytes give 40.", 0},
    {"odd digit count", lines({kRecord1, ":1001100021460177E17C20001FF5F16002148011928", kEndOfFile}), false, 2,
     "record has 43 hex digits, an odd count.", 0},
    {"wrong length", lines({kRecord1, ":10011000214601" + kRecord2.substr(17), kEndOfFile}), false, 2,
     "length byte is 10 (16 data bytes), the record holds 15.", 0},
    {"unknown type", lines({kRecord1, ":00000006FA", kEndOfFile}), false, 2, "record type is 06; known types are 00 to 05.", 0},
    {"missing end record", lines({kExtendedAddress, kRecord1, kRecord2}), false, 4,
     "the file ends without an end-of-file record (:00000001FF).", 0},
    {"missing end record, blank lines after the last", lines({kRecord1, kRecord2, "", " "}), false, 3,
     "the file ends without an end-of-file record (:00000001FF).", 0},
    {"early end record", lines({kRecord1, kEndOfFile, kRecord2, kEndOfFile}), false, 3, "record after the end-of-file record of line 2.", 1},
    {"data after the end record", lines({kRecord1, kEndOfFile, "", "garbage"}), false, 4,
     "\"g\" after the end-of-file record of line 2; only blanks, line ends and Ctrl-Z may follow it.", 0},
    {"line end after the Ctrl-Z", lines({kRecord1, kEndOfFile}) + "\x1A\r\n\x1A", false, 3,
     "a line end (0D) after the Ctrl-Z of line 3; only more Ctrl-Z may follow.", 0},
    {"Ctrl-Z before the end record", lines({kRecord1 + "\x1A", kRecord2, kEndOfFile}), false, 1,
     "Ctrl-Z (DOS end-of-file mark) in column 44, before the end-of-file record.", 0},
    {"binary garbage", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10), false, 1,
     "line starts with byte 7F, not \":\".", 1},
    // Lines: 2 "\x89PNG", 3 Ctrl-Z, 4 NULs, 5 "IHDR", then no end record.
    {"binary garbage after a record", kRecord1 + "\r\n\x89PNG\r\n\x1A\n" + std::string(3, '\0') + "\rIHDR", false, 2,
     "line starts with byte 89, not \":\".", 4},
    {"letter that is no hex digit", lines({kRecord1.substr(0, 9) + "G" + kRecord1.substr(10), kEndOfFile}), false, 1,
     "column 10 holds \"G\", not a hex digit.", 0},
    {"blanks before the record", lines({"  " + kRecord1, kEndOfFile}), false, 1,
     "line starts with blanks; a record starts with \":\" in column 1.", 0},
    {"two records on one line", lines({kRecord1 + kRecord2, kEndOfFile}), false, 1,
     "second \":\" in column 44; each record needs a line of its own.", 0},
    {"record too short", lines({":0000", kEndOfFile}), false, 1,
     "record has 2 bytes; the shortest has 5 (length, address, type, checksum).", 0},
    {"blank inside the record", lines({":10 010000214601360121470136007EFE09D2190140", kEndOfFile}), false, 1,
     "blank in column 4 inside the record.", 0},
    {"file cut inside its last record", lines({kRecord1}) + kRecord2.substr(0, 20), false, 2,
     "record has 19 hex digits, an odd count.", 1},
    // One problem per line, however many it has; the missing end record is one more.
    {"further problems counted by line", lines({kRecord1.substr(0, 41) + "00", "x", kRecord1 + " x", ":00000006FA G", kRecord2}),
     false, 1, "checksum is 00, the record's bytes give 40.", 4},
};

// Each row becomes a test of its own, numbered by its position, so inserting a row renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Cases, FirmwareFiles, ::testing::ValuesIn(kCases));

// A record with its length and checksum.
std::string record(uint8_t type, uint16_t address, std::initializer_list<uint8_t> data)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = ":";
    // The sum is kept in eight bits and wraps modulo 256, which is what the checksum is defined
    // on.
    uint8_t sum = 0;
    const auto put = [&](uint8_t b) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
        sum = static_cast<uint8_t>(sum + b);
    };
    // The length has one byte, so a record can carry at most 255 data bytes; a longer list would
    // be cut to its low byte here.
    put(static_cast<uint8_t>(data.size()));
    // The address goes out high byte first: 0x1234 becomes 12, then 34.
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (uint8_t b : data)
        put(b);
    // The checksum brings the sum of all bytes to 0 modulo 256. For data(0x0010, {0xC3}) the bytes
    // 01, 00, 10, 00 and C3 add up to D4, so the checksum is 2C.
    put(static_cast<uint8_t>(-sum));
    return text;
}

// The address is only the 16-bit offset in the record; a type 04 or 02 record earlier in the file
// supplies the base.
std::string data(uint16_t address, std::initializer_list<uint8_t> bytes) { return record(0, address, bytes); }

// Both passes fed in pieces, as the file check runs them on a file that
// jumps back.
FirmwareCheckResult bothPassesInPieces(std::string_view bytes, size_t piece)
{
    vf::IntelHexCheck stream;
    for (size_t at = 0; at < bytes.size(); at += piece)
        stream.feed(bytes.substr(at, piece));
    // The pass must be finished before jumpedBack() is asked, so that the answer covers the whole
    // input.
    const FirmwareCheckResult first = stream.finish();
    if (!stream.jumpedBack())
        return first;
    // The second pass is a new check that sees the input again from its first byte. Its result
    // replaces that of the first pass and is not added to it, or the problems found by both would
    // count twice.
    vf::IntelHexCheck image(vf::IntelHexCheck::Mode::KeepImage);
    for (size_t at = 0; at < bytes.size(); at += piece)
        image.feed(bytes.substr(at, piece));
    return image.finish();
}

// A fixture type of its own keeps this suite's test body and table apart from FirmwareFiles,
// although both take a Case.
class AddressFiles : public ::testing::TestWithParam<Case> {};

// Two values for one address fail on the later line, naming the address
// and the earlier line; bytes given again unchanged pass, wherever the
// addresses come from.
TEST_P(AddressFiles, TwoValuesForOneAddress)
{
    const Case &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FirmwareCheckResult r = vf::checkFirmwareFile(writeFile(dir, "fw.hex", c.content), {.sha256 = true});

    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.first.line, c.line);
    EXPECT_EQ(r.first.text, c.text);
    EXPECT_EQ(r.furtherProblems, c.further);
    // Some of these files jump back and are gone through twice; size and hash must still describe
    // the content once.
    EXPECT_EQ(r.size, c.content.size());
    EXPECT_EQ(r.sha256, QCryptographicHash::hash(QByteArray::fromStdString(c.content), QCryptographicHash::Sha256)
                            .toHex()
                            .toStdString());
    FirmwareCheckResult memory = vf::checkIntelHex(c.content);
    // The check in memory was not asked for a hash, so the file's hash is copied in and the
    // comparison below is about the other fields.
    memory.sha256 = r.sha256;
    EXPECT_EQ(memory, r);
    FirmwareCheckResult pieces = bothPassesInPieces(c.content, 3);
    pieces.sha256 = r.sha256;
    EXPECT_EQ(pieces, r);
}

const Case kAddressCases[] = {
    {"ascending with gaps", lines({data(0, {1, 2}), data(4, {5}), data(0x100, {7}), kEndOfFile}), true, 0, "", 0},
    {"back into a gap", lines({data(0x10, {1}), data(0, {2, 3}), data(0x11, {4}), data(2, {9}), kEndOfFile}), true, 0, "", 0},
    {"same bytes again", lines({data(0, {1, 2, 3, 4}), data(1, {2, 3}), data(0, {1, 2, 3, 4, 5}), kEndOfFile}), true, 0, "",
     0},
    {"one address, two values", lines({data(0x1234, {0xAA}), data(0x1234, {0xAB}), kEndOfFile}), false, 2,
     "address 0x00001234 was given AA by line 1; this line gives AB.", 0},
    {"first differing byte of a partial overlap",
     lines({data(0, {1, 2, 3, 4}), data(2, {3, 5, 6}), kEndOfFile}), false, 2,
     "address 0x00000003 was given 04 by line 1; this line gives 05.", 0},
    {"the line that gave the byte, in a run of several",
     lines({data(0, {1, 2}), data(2, {3, 4}), data(4, {5}), data(0, {1, 2, 3, 9}), kEndOfFile}), false, 4,
     "address 0x00000003 was given 04 by line 2; this line gives 09.", 0},
    {"a record behind the first one, on both sides",
     lines({data(8, {1, 2}), data(4, {7, 7, 7, 7, 1, 3}), kEndOfFile}), false, 2,
     "address 0x00000009 was given 02 by line 1; this line gives 03.", 0},
    {"linear and segment bases meet", lines({record(4, 0, {0x00, 0x01}), data(0x0010, {0xC3}),
                                             record(2, 0, {0x10, 0x00}), data(0x0010, {0xC4}), kEndOfFile}),
     false, 4, "address 0x00010010 was given C3 by line 2; this line gives C4.", 0},
    {"two images merged", lines({kExtendedAddress, kRecord1, kRecord2, kExtendedAddress, record(0, 0x0100, {0xFF}), kEndOfFile}), false, 5,
     "address 0x08000100 was given 21 by line 2; this line gives FF.", 0},
    {"problems in line order, overlaps among them",
     lines({data(0, {1}), "x", data(0, {2}), kRecord1.substr(0, 41) + "00", kEndOfFile}), false, 2,
     "line starts with \"x\", not \":\".", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, AddressFiles, ::testing::ValuesIn(kAddressCases));

TEST(FirmwareCheck, ValidOneMebibyteFilePasses)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string image = vf::test::intelHexImage(1024 * 1024);
    const FirmwareCheckResult r = vf::checkFirmwareFile(writeFile(dir, "big.hex", image));
    EXPECT_TRUE(r.passed) << r.first.line << ": " << r.first.text;
    // The size counts the characters of the hex text, line ends included, not the bytes that the
    // records describe.
    EXPECT_EQ(r.size, image.size());
}

// Lines longer than one read: the check keeps its place across reads, so the
// line numbers after them stay right.
TEST(FirmwareCheck, LinesLongerThanOneRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two chunks and three bytes cannot fit in two reads, so a line of this length spans at least
    // three, wherever it starts.
    const size_t longer = vf::kFirmwareReadChunk * 2 + 3;
    const std::string blanks(longer, ' ');
    // Twice the chunk plus 3 is odd for any chunk size, so one more digit makes the count even.
    // With an odd count the check would report that instead of the length.
    const std::string digits(longer + 1, '0');  // even: a record of zeros far too long for its length byte

    const std::string passes = lines({kRecord1, blanks, kRecord2, kEndOfFile});
    // Comparing the text and not the verdict makes a failure show which problem was found.
    EXPECT_EQ(vf::checkFirmwareFile(writeFile(dir, "blank.hex", passes)).first.text, "");

    const FirmwareCheckResult r =
        vf::checkFirmwareFile(writeFile(dir, "long.hex", lines({kRecord1, ":" + digits, kRecord1.substr(0, 41) + "00", kEndOfFile})));
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.first.line, 2u);
    // Two digits make a byte, and 5 of the bytes are length, address (2), type and checksum; the
    // rest counts as data.
    EXPECT_EQ(r.first.text, "length byte is 00 (0 data bytes), the record holds " + std::to_string(digits.size() / 2 - 5) + ".");
    // Exactly one further problem also shows that the rest of the long line was not taken for
    // lines of its own.
    EXPECT_EQ(r.furtherProblems, 1u) << "the bad checksum of line 3";
}

TEST(FirmwareCheck, Sha256OfTheBytesRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The FIPS 180-2 example "abc": the hash is of the bytes, whatever the verdict.
    const FirmwareCheckResult abc = vf::checkFirmwareFile(writeFile(dir, "abc.hex", "abc"), {.sha256 = true});
    // The text is no record, so the check fails, yet the hash is there: a bad format does not
    // suppress it, unlike a failed read.
    EXPECT_FALSE(abc.passed);
    EXPECT_EQ(abc.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Several reads hashed in one pass give the hash of the whole.
    const std::string image = vf::test::intelHexImage(vf::kFirmwareReadChunk * 3 + 100, "\n");
    const FirmwareCheckResult big = vf::checkFirmwareFile(writeFile(dir, "big.hex", image), {.sha256 = true});
    EXPECT_TRUE(big.passed);
    EXPECT_EQ(big.sha256, QCryptographicHash::hash(QByteArray::fromStdString(image), QCryptographicHash::Sha256)
                              .toHex()
                              .toStdString());
}

// Names the check cannot read fail as a whole (line 0) and at once: a FIFO
// with no writer must not hold the check.
TEST(FirmwareCheck, UnreadableNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string fifo = dir.filePath("fifo.hex").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The system's own error text is part of two messages, so these expectations hold for the
    // English wording. The last entry is regular by its status, but reading it starts at address 0
    // of the process, which is not mapped, and so gives an input/output error.
    const struct {
        std::string path;
        std::string text;
    } cases[] = {
        {dir.filePath("none.hex").toStdString(), "the file cannot be opened (No such file or directory)."},
        {dir.path().toStdString(), "the name stands for no regular file."},
        {fifo, "the name stands for no regular file."},
        // A regular file, by its status, whose first read fails, for root too.
        {"/proc/self/mem", "reading stopped after 0 bytes (Input/output error)."},
    };
    for (const auto &c : cases) {
        const FirmwareCheckResult r = vf::checkFirmwareFile(c.path, {.sha256 = true});
        EXPECT_FALSE(r.passed) << c.path;
        EXPECT_EQ(r.first.line, 0u) << c.path;
        EXPECT_EQ(r.first.text, c.text);
        // The hash was asked for but stays empty, so a caller cannot mistake the hash of a partial
        // read for that of the file.
        EXPECT_TRUE(r.sha256.empty()) << c.path;
    }
}

// A file over the size the caller takes fails before it is read.
TEST(FirmwareCheck, LargerThanTakenIsNotRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The content is well formed and 58 bytes long (43 + 2 + 11 + 2), so the limit of 10 is the
    // one reason to fail.
    const std::string path = writeFile(dir, "fw.hex", lines({kRecord1, kEndOfFile}));
    std::atomic<uint64_t> read{0};
    const FirmwareCheckResult r = vf::checkFirmwareFile(path, {.bytesRead = &read, .largest = 10});
    // The extra parentheses keep the macro from taking the comma inside the braces as the start of
    // another argument.
    EXPECT_EQ(r.first, (vf::FirmwareProblem{0, "the file is larger than 10 bytes, the most the transfer sends."}));
    // The counter still at 0 shows that the size was judged before any content was read.
    EXPECT_EQ(read.load(), 0u);
}

} // namespace

} // namespace test_firmware_check
