// The trace and dispatch log records and their text layouts, byte for byte:
// the character rule, the 78-column wrap, rings that wrap or drop entries,
// and the fixed-width log lines.
#include "modem/dispatch_log.h"
#include "modem/record_writer.h"
#include "modem/trace_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace test_trace_log {

namespace {

using vf::DispatchLog;
using vf::TraceRecord;
namespace logsub = vf::logsub;
namespace logtype = vf::logtype;

const std::string kLogTitle = "Time      Type      SubType       Data  OtherData\r\n"
                              "----      ----      -------       ----  ---------\r\n";
const std::string k40(40, ' ');

void addText(TraceRecord &t, uint8_t dir, const std::string &s)
{
    for (unsigned char c : s)
        t.add(dir, c);
}

std::string traceText(const TraceRecord &t, bool hex)
{
    vf::StringSink sink;
    vf::formatTrace(t, hex, sink);
    return sink.text;
}

std::string logText(const DispatchLog &l, bool hex)
{
    vf::StringSink sink;
    vf::formatLog(l, hex, sink);
    return sink.text;
}

bool addLog(DispatchLog &l, uint8_t type, uint8_t sub, uint32_t time, uint16_t data,
            const std::string &other = {})
{
    return l.add(type, sub, time, data, reinterpret_cast<const uint8_t *>(other.data()), other.size());
}

// ------------------------------------------------------------ character rule

struct CharCase {
    int code;
    bool hex;
    const char *text;
};

std::ostream &operator<<(std::ostream &os, const CharCase &c)
{
    return os << "code " << c.code << (c.hex ? " hex" : " decimal");
}

class CharacterRule : public ::testing::TestWithParam<CharCase> {};

TEST_P(CharacterRule, ItemAndWidth)
{
    const CharCase &c = GetParam();
    const vf::CharItem item = vf::charItem(uint8_t(c.code), c.hex);
    EXPECT_EQ(std::string(item.view()), c.text) << "code " << c.code << " hex " << c.hex;
    EXPECT_EQ(item.width, std::string(c.text).size());
}

INSTANTIATE_TEST_SUITE_P(
    HexAndDecimal, CharacterRule,
    ::testing::Values(CharCase{0x20, true, "[20]"}, CharCase{0x20, false, " "},
                      CharCase{0x21, true, "!"}, CharCase{0x7E, true, "~"},
                      CharCase{0x7E, false, "~"}, CharCase{0x7F, true, "[7F]"},
                      CharCase{0x7F, false, "[127]"}, CharCase{0x0D, true, "[0D]"},
                      CharCase{0x0D, false, "[13]"}, CharCase{0x00, true, "[00]"},
                      CharCase{0x00, false, "[0]"}, CharCase{0x09, false, "[9]"},
                      CharCase{0x0A, false, "[10]"}, CharCase{0x1F, false, "[31]"},
                      CharCase{0x80, true, "[80]"}, CharCase{0xFF, true, "[FF]"},
                      CharCase{0xFF, false, "[255]"}, CharCase{0x64, false, "d"}));

// --------------------------------------------------------------------- trace

TEST(TraceFile, CommandAndReplyInHexAndDecimal)
{
    TraceRecord t(100);
    addText(t, vf::kTraceTransmit, "AT\r");
    addText(t, vf::kTraceReceive, "\r\nOK\r\n");
    EXPECT_EQ(traceText(t, true), "Transmit: \r\nAT[0D]\r\n\r\nReceive: \r\n[0D][0A]OK[0D][0A]");
    EXPECT_EQ(traceText(t, false), "Transmit: \r\nAT[13]\r\n\r\nReceive: \r\n[13][10]OK[13][10]");
}

TEST(TraceFile, SpaceIsBracketedOnlyWithHex)
{
    TraceRecord t(10);
    addText(t, vf::kTraceTransmit, "A B");
    EXPECT_EQ(traceText(t, true), "Transmit: \r\nA[20]B");
    EXPECT_EQ(traceText(t, false), "Transmit: \r\nA B");
}

struct WrapCase {
    size_t printable; // characters already on the line
    int last;         // the item that follows
    bool hex;
    bool wraps;
};

std::ostream &operator<<(std::ostream &os, const WrapCase &c)
{
    return os << c.printable << " then code " << c.last << (c.hex ? " hex" : " decimal");
}

class TraceWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(TraceWrap, ItemsAreNeverSplitAndLinesStayWithin78)
{
    const WrapCase &c = GetParam();
    TraceRecord t(200);
    addText(t, vf::kTraceTransmit, std::string(c.printable, 'x'));
    t.add(vf::kTraceTransmit, uint8_t(c.last));
    const std::string item(vf::charItem(uint8_t(c.last), c.hex).view());
    const std::string expected = "Transmit: \r\n" + std::string(c.printable, 'x')
                                 + (c.wraps ? "\r\n" : "") + item;
    EXPECT_EQ(traceText(t, c.hex), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, TraceWrap,
    ::testing::Values(WrapCase{77, 'x', true, false},   // 78 printable fill the line
                      WrapCase{78, 'x', true, true},    // the 79th starts the next
                      WrapCase{76, '\r', true, true},   // [0D] would reach column 80
                      WrapCase{74, '\r', true, false},  // [0D] ends exactly at 78
                      WrapCase{75, '\r', false, true},  // decimal [13]: 4 wide
                      WrapCase{73, 200, false, false},  // decimal [200]: 5 wide, fits
                      WrapCase{74, 200, false, true}));

TEST(TraceFile, WrapCountRestartsAtEachDirectionChange)
{
    TraceRecord t(300);
    addText(t, vf::kTraceTransmit, std::string(100, 'a'));
    addText(t, vf::kTraceReceive, std::string(78, 'b'));
    EXPECT_EQ(traceText(t, true), "Transmit: \r\n" + std::string(78, 'a') + "\r\n" + std::string(22, 'a')
                                      + "\r\n\r\nReceive: \r\n" + std::string(78, 'b'));
}

TEST(TraceFile, WrappedRingStartsWithTheSecondEntryUnderItsHeader)
{
    TraceRecord t(5);
    addText(t, vf::kTraceTransmit, "ab");
    addText(t, vf::kTraceReceive, "cdef"); // six entries into five slots
    EXPECT_EQ(t.size(), 5u);
    EXPECT_EQ(traceText(t, true), "Transmit: \r\nb\r\n\r\nReceive: \r\ncdef");

    addText(t, vf::kTraceReceive, "ghijk"); // a whole turn more: only R left
    EXPECT_EQ(traceText(t, true), "Receive: \r\nghijk");
}

TEST(TraceRecord, EmptyUntilSomethingIsAddedAndAfterClear)
{
    TraceRecord t(2);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(traceText(t, true), "");
    addText(t, vf::kTraceTransmit, "xy"); // fills the ring: position back at 0
    EXPECT_FALSE(t.empty());
    t.clear();
    EXPECT_TRUE(t.empty());

    TraceRecord none(0); // a trace of no characters holds nothing
    none.add(vf::kTraceTransmit, 'x');
    EXPECT_TRUE(none.empty());
}

// ----------------------------------------------------------------------- log

// A "writecom" entry 5 ms after the open whose OtherData runs over the wrap:
// every line, the continuation lines too, holds the items that end by column
// 77, and the rest goes on a line of its own after 40 blanks.
struct LogWrapCase {
    const char *name;
    std::string other;              // the characters written
    std::vector<std::string> lines; // OtherData as each line shows it
};

std::ostream &operator<<(std::ostream &os, const LogWrapCase &c) { return os << c.name; }

class LogWrap : public ::testing::TestWithParam<LogWrapCase> {};

TEST_P(LogWrap, EveryLineEndsByColumn77)
{
    const LogWrapCase &c = GetParam();
    DispatchLog l(10000);
    ASSERT_TRUE(addLog(l, logtype::kDispatch, logsub::kWriteCom, 5, uint16_t(c.other.size()), c.other));
    char data[5];
    std::snprintf(data, sizeof data, "%04X", unsigned(c.other.size()));
    std::string expected = kLogTitle;
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const std::string fixed = i == 0 ? "00000005  dispatch  writecom      " + std::string(data) + "  " : k40;
        const std::string line = fixed + c.lines[i];
        EXPECT_LE(line.size(), 77u) << "line " << i + 1;
        expected += line + "\r\n";
    }
    EXPECT_EQ(logText(l, true), expected);
}

const std::string k38 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZab";
const std::string k37 = k38.substr(0, 37);

INSTANTIATE_TEST_SUITE_P(
    Columns, LogWrap,
    ::testing::Values(
        LogWrapCase{"38 characters: 37, then the 38th", k38, {k37, "b"}},
        // Each continuation line counts its items from column 41 as the first.
        LogWrapCase{"76 characters: 37, 37, then 2", k37 + k37 + "xy", {k37, k37, "xy"}},
        LogWrapCase{"[0D] ending a continuation line at 77", k37 + std::string(33, 'c') + "\ryz",
                    {k37, std::string(33, 'c') + "[0D]", "yz"}}),
    [](const auto &info) { return std::to_string(info.index); });

TEST(LogFile, ErrorEntryIsFortyCharacters)
{
    DispatchLog l(10000);
    ASSERT_TRUE(addLog(l, logtype::kError, logsub::kNone, 1000, 0));
    const std::string line = "00001000  error   " "  " + std::string(12, ' ') + "  0000  ";
    EXPECT_EQ(line.size(), 40u);
    EXPECT_EQ(logText(l, true), kLogTitle + line + "\r\n");
}

TEST(LogFile, ModemStatusEntryNamesItsSetBits)
{
    DispatchLog l(10000);
    const std::string word = {'\x28', '\x00'}; // event word 0x0028, low byte first
    ASSERT_TRUE(addLog(l, logtype::kDispatch, logsub::kModemStatus, 12, 0xB9, word));
    EXPECT_EQ(logText(l, true), kLogTitle + "00000012  dispatch  modem status  00B9  ([00]\r\n" + k40
                                    + "DCTS DDCD CTS DSR DCD \r\n");
    EXPECT_EQ(logText(l, false), kLogTitle + "00000012  dispatch  modem status  00B9  ([0]\r\n" + k40
                                     + "DCTS DDCD CTS DSR DCD \r\n");
}

TEST(LogFile, NamesPaddingAndLongTimes)
{
    DispatchLog l(10000);
    addLog(l, logtype::kDispatch, logsub::kReadCom, 7, 7, "\r\nOK \r\n");
    addLog(l, logtype::kDispatch, logsub::kLineStatus, 8, 0x0080);
    addLog(l, logtype::kTrigger, logsub::kAvail, 9, 0x1234);
    addLog(l, logtype::kTrigger, logsub::kTimer, 123456789, 1);
    addLog(l, logtype::kTrigger, logsub::kData, 0x7FFFFFFF, 2); // longer than 8 digits: whole
    addLog(l, logtype::kTrigger, logsub::kStatus, 0, 0xABCD);
    EXPECT_EQ(logText(l, false), kLogTitle
                                     + "00000007  dispatch  readcom       0007  [13][10]OK [13][10]\r\n"
                                       "00000008  dispatch  line status   0080  \r\n"
                                       "00000009  trigger   avail         1234  \r\n"
                                       "123456789  trigger   timer         0001  \r\n"
                                       "2147483647  trigger   data          0002  \r\n"
                                       "00000000  trigger   status        ABCD  \r\n");
}

TEST(DispatchLog, FullRingDropsOldestEntriesWholeAndKeepsWrappedOnesIntact)
{
    DispatchLog l(40);
    ASSERT_TRUE(addLog(l, logtype::kDispatch, logsub::kWriteCom, 1, 5, "AAAAA")); // bytes 0..14
    ASSERT_TRUE(addLog(l, logtype::kDispatch, logsub::kWriteCom, 2, 3, "BBB"));   // bytes 15..27
    EXPECT_EQ(l.freeBytes(), 12u);
    // The third needs 15 bytes: the first goes, and its OtherData is split
    // over the end of the ring (38, 39, 0, 1, 2).
    ASSERT_TRUE(addLog(l, logtype::kDispatch, logsub::kReadCom, 3, 5, "CDEFG"));
    EXPECT_EQ(l.entryCount(), 2u);
    EXPECT_EQ(l.freeBytes(), 12u);
    EXPECT_EQ(logText(l, true), kLogTitle + "00000002  dispatch  writecom      0003  BBB\r\n"
                                    + "00000003  dispatch  readcom       0005  CDEFG\r\n");

    // Larger than the whole ring: not kept, and the ring is left as it was.
    EXPECT_FALSE(addLog(l, logtype::kDispatch, logsub::kReadCom, 4, 31, std::string(31, 'x')));
    EXPECT_EQ(l.entryCount(), 2u);

    // Exactly the whole ring: everything else goes; it starts at byte 3 and
    // runs round to byte 2.
    ASSERT_TRUE(addLog(l, logtype::kDispatch, logsub::kReadCom, 5, 30, std::string(30, 'y')));
    EXPECT_EQ(l.entryCount(), 1u);
    EXPECT_EQ(l.freeBytes(), 0u);
    std::vector<uint32_t> times;
    l.forEach([&](const vf::LogEntryView &e) {
        times.push_back(e.time);
        EXPECT_EQ(e.otherSize(), 30u);
        for (size_t i = 0; i < e.otherSize(); ++i)
            EXPECT_EQ(e.other(i), 'y');
    });
    EXPECT_EQ(times, std::vector<uint32_t>{5});

    l.clear();
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(logText(l, true), kLogTitle);

    DispatchLog tiny(9); // smaller than a header: nothing ever fits
    EXPECT_FALSE(addLog(tiny, logtype::kError, logsub::kNone, 0, 0));
    EXPECT_TRUE(tiny.empty());
}

} // namespace

} // namespace test_trace_log
