// DOS-style directory search over real temporary directories: attribute
// mapping, attribute masks, case-insensitive matching, paths, errors, stamps.
#include "platform/dir_search.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace test_dir_search {

namespace {

using vf::DirEntry;
using vf::DirSearch;
namespace fattr = vf::fattr;

// ---------------------------------------------------------------- wildcards

struct WildCase {
    const char *pattern;
    const char *name;
    bool match;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a parameter in its
// messages; without it the struct would be dumped as raw bytes, pointer values included.
void PrintTo(const WildCase &c, std::ostream *os)
{
    *os << '"' << c.pattern << "\" vs \"" << c.name << '"';
}

class WildcardMatch : public ::testing::TestWithParam<WildCase> {};

TEST_P(WildcardMatch, Table)
{
    const WildCase &c = GetParam();
    EXPECT_EQ(vf::dosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// ".*" at the end may match nothing, but only for a name without a dot: "FW.*" takes "fw", while
// "*w.*" refuses "a.w", whose only dot comes before the "w". In the last row the many stars can
// share out the run of "a" in a huge number of ways and none ends in "b", so a matcher that tried
// them all would seem to hang here.
INSTANTIATE_TEST_SUITE_P(
    DosPatterns, WildcardMatch,
    ::testing::Values(WildCase{"*.hex", "FW.HEX", true},
                      WildCase{"*.HEX", "fw.hex", true},
                      WildCase{"fw.hex", "Fw.Hex", true},
                      WildCase{"fw.hex", "fw.hexx", false},
                      WildCase{"*.hex", "fw.hex.bak", false},
                      WildCase{"*.hex", "a.b.hex", true},   // long names match as they are
                      WildCase{"*.hex", ".hidden.hex", true}, // hiding is the attributes' business
                      WildCase{"*.*", "README", true},
                      WildCase{"*.*", "a.b.c", true},
                      WildCase{"FW.*", "fw", true},
                      WildCase{"FW.*", "fwx", false},
                      WildCase{"*w.*", "a.w", false}, // ".*" stands for no extension only when there is none
                      WildCase{"FW?.HEX", "fw1.hex", true},
                      WildCase{"FW?.HEX", "FW.HEX", false}, // '?' is exactly one character
                      WildCase{"*fw*", "newfw2.hex", true},
                      WildCase{"[a].hex", "[A].HEX", true}, // brackets are plain characters
                      WildCase{"[a].hex", "a.hex", false},
                      WildCase{"\xC3\xA4.hex", "\xC3\x84.HEX", false}, // only ASCII letters fold
                      WildCase{"", "fw.hex", false},
                      WildCase{"?", "", false},
                      WildCase{"*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}));

// Which entry a name without wildcards stands for.
TEST(NamedEntry, ExactNameFirstThenTheOnlyCaseBlindOne)
{
    // The three spellings differ only in ASCII case, so any other spelling of the name has three
    // equal candidates, and only an exact match can settle it.
    const std::vector<std::string> lookAlikes = {"FW.HEX", "fw.hex", "Fw.Hex"};
    // The bytes E9 and C9 differ by 0x20, just as "a" and "A" do, so folding by a Latin-1 table
    // would wrongly pair them. With "CAF\xC9.HEX" as the sole entry the letters before the byte
    // fold, the byte itself does not, and nothing is chosen.
    struct Case {
        const char *name;
        std::vector<std::string> entries;
        // Empty means that no entry is chosen, either because none matches or because several
        // match equally well.
        std::optional<std::string> chosen;
    } cases[] = {
        {"fw.hex", lookAlikes, "fw.hex"},
        {"FW.HEX", lookAlikes, "FW.HEX"},
        {"fW.hEX", lookAlikes, std::nullopt}, // three candidates: no guess
        {"fW.hEX", {"FW.HEX", "other.hex"}, "FW.HEX"},
        {"fw.hex", {"fw.hex.bak", "xfw.hex"}, std::nullopt},
        {"caf\xE9.hex", {"caf\xC9.hex", "caf\xE9.hex"}, "caf\xE9.hex"}, // bytes: only ASCII letters fold
        {"caf\xE9.hex", {"CAF\xC9.HEX"}, std::nullopt},
        {"", {"a"}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vf::chooseNamedEntry(c.name, c.entries), c.chosen);
    }
}

TEST(MaskSplit, DirectoryPartAndPathJoin)
{
    struct Case {
        const char *mask, *dir, *pattern, *joined; // joined = path of entry "FW.HEX"
    } cases[] = {
        {"*.hex", "", "*.hex", "FW.HEX"},
        {"sub/*.hex", "sub", "*.hex", "sub/FW.HEX"},
        {"/abs/dir/fw.hex", "/abs/dir", "fw.hex", "/abs/dir/FW.HEX"},
        {"/*.hex", "/", "*.hex", "/FW.HEX"},
        {"sub/", "sub", "", "sub/FW.HEX"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        const vf::MaskParts parts = vf::splitMask(c.mask);
        EXPECT_EQ(parts.directory, c.dir);
        EXPECT_EQ(parts.pattern, c.pattern);
        EXPECT_EQ(vf::joinSearchPath(parts.directory, "FW.HEX"), c.joined);
    }
}

// ---------------------------------------------------------------- a real directory

void writeFile(const std::string &path, const std::string &content = "x")
{
    // The stream is a temporary that is destroyed at the end of this statement, so the content is
    // flushed and the file closed before the caller goes on to change its mode or its time.
    std::ofstream(path, std::ios::binary) << content;
}

void setMtime(const std::string &path, time_t seconds)
{
    // The first element is the access time and the second the modification time. Both get zero
    // nanoseconds, so the file carries exactly the whole second asked for.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Everything a mask finds, name -> attributes; also checks that the search
// ends with 18 and stays ended.
std::map<std::string, uint8_t> findAll(const std::string &mask, uint8_t attrMask)
{
    // The map sorts by name, so callers can compare whole results although a directory lists its
    // entries in no fixed order.
    std::map<std::string, uint8_t> found;
    DirSearch search;
    DirEntry entry;
    int rc = search.findFirst(mask, attrMask, entry);
    while (rc == 0) {
        // A second emplace of the same name would leave the map unchanged and hide the repeat; the
        // returned flag is what reveals it.
        EXPECT_TRUE(found.emplace(entry.name, entry.attributes).second) << "returned twice: " << entry.name;
        rc = search.findNext(entry);
    }
    // Any nonzero code ends the loop, so this tells a search that ran out from one that failed,
    // for example on a missing directory.
    EXPECT_EQ(rc, vf::dosfind::kNoMoreFiles);
    EXPECT_EQ(search.findNext(entry), vf::dosfind::kNoMoreFiles);
    return found;
}

class DirSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty `dir` and creates its files under "/".
        ASSERT_TRUE(tmp.isValid());
        dir = tmp.path().toStdString();
    }
    std::string at(const std::string &name) const { return dir + "/" + name; }

    // One entry of every kind, all named like firmware files, plus one that is not.
    void makeZoo()
    {
        writeFile(at("FW.HEX"), "firmware");
        writeFile(at("ro.hex"));
        // Mode 0444 leaves no write bit for owner, group or others.
        ASSERT_EQ(chmod(at("ro.hex").c_str(), 0444), 0);
        writeFile(at(".hidden.hex"));
        ASSERT_EQ(mkdir(at("dir.hex").c_str(), 0755), 0);
        // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait
        // forever; the search has to tell its kind without that.
        ASSERT_EQ(mkfifo(at("pipe.hex").c_str(), 0644), 0);
        // A relative link target is resolved from the directory that holds the link, so this
        // reaches FW.HEX whatever the working directory is.
        ASSERT_EQ(symlink("FW.HEX", at("link.hex").c_str()), 0);
        // The target does not exist, so there is nothing to take attributes from: the entry is
        // expected in no result, not even under kAnyFile.
        ASSERT_EQ(symlink("nowhere.hex", at("dead.hex").c_str()), 0);
        writeFile(at("notes.txt"));
    }

    QTemporaryDir tmp;
    std::string dir;
};

TEST_F(DirSearchTest, AttributeMasksSelectTheEntryKinds)
{
    // An ASSERT inside a helper returns from the helper only; this wrapper makes such a failure
    // end the test as well.
    ASSERT_NO_FATAL_FAILURE(makeZoo());
    const std::map<std::string, uint8_t> all = {
        {"FW.HEX", fattr::kArchive},
        {"ro.hex", fattr::kArchive | fattr::kReadOnly},
        {".hidden.hex", fattr::kArchive | fattr::kHidden},
        {"dir.hex", fattr::kDirectory},
        {"pipe.hex", fattr::kSysFile},
        {"link.hex", fattr::kArchive}, // the link's target decides
    };
    auto without = [&](std::initializer_list<const char *> names) {
        auto subset = all;
        for (const char *n : names)
            subset.erase(n);
        return subset;
    };
    // The hidden, directory and system bits admit entries that are otherwise left out, while
    // read-only and archive filter nothing: mask 0 still returns ro.hex. The bits add and do not
    // restrict, so kDirectory yields dir.hex together with FW.HEX, ro.hex and link.hex.
    struct Case {
        const char *what;
        uint8_t mask;
        std::map<std::string, uint8_t> expected;
    } cases[] = {
        {"any file (63)", fattr::kAnyFile, all},
        {"ordinary (0)", 0, without({".hidden.hex", "dir.hex", "pipe.hex"})},
        {"read-only and archive", fattr::kReadOnly | fattr::kArchive, without({".hidden.hex", "dir.hex", "pipe.hex"})},
        {"transfer: all but directories",
         fattr::kReadOnly | fattr::kHidden | fattr::kSysFile | fattr::kArchive, without({"dir.hex"})},
        {"directories", fattr::kDirectory, without({".hidden.hex", "pipe.hex"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findAll(at("*.hex"), c.mask), c.expected);
    }
}

TEST_F(DirSearchTest, MatchIgnoresCaseAndEntryCarriesItsFacts)
{
    // The two names must be separate files, which takes a case-sensitive file system. Their
    // lengths, 5 and 1, show later which of them an entry describes.
    writeFile(at("FW.HEX"), "12345");
    writeFile(at("fw.hex"), "1");
    writeFile(at("fw.txt"));
    writeFile(at("Only.Hex"));
    EXPECT_EQ(findAll(at("*.hex"), 0).size(), 3u);
    // A plain name stands for one file: the one of exactly that name, else
    // the only one that differs in case, and no guess between look-alikes.
    using Found = std::map<std::string, uint8_t>;
    EXPECT_EQ(findAll(at("fw.hex"), 0), (Found{{"fw.hex", fattr::kArchive}}));
    EXPECT_EQ(findAll(at("FW.HEX"), 0), (Found{{"FW.HEX", fattr::kArchive}}));
    EXPECT_EQ(findAll(at("Fw.HeX"), 0), Found{});
    EXPECT_EQ(findAll(at("ONLY.HEX"), 0), (Found{{"Only.Hex", fattr::kArchive}}));

    DirSearch search;
    DirEntry entry;
    ASSERT_EQ(search.findFirst(at("FW.H?X"), 0, entry), 0);
    // The "?" makes this a pattern, so the rule for plain names does not apply and both
    // look-alikes match. Either may come first, and the expected size follows from the one that
    // did.
    const bool upper = entry.name == "FW.HEX";
    EXPECT_TRUE(upper || entry.name == "fw.hex") << entry.name;
    EXPECT_EQ(entry.path, at(entry.name));
    EXPECT_EQ(entry.size, upper ? 5 : 1);
}

TEST_F(DirSearchTest, PathKeepsTheMaskDirectoryPart)
{
    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    writeFile(at("sub/fw.hex"));

    DirEntry entry;
    DirSearch search;
    ASSERT_EQ(search.findFirst(at("sub/*.HEX"), 0, entry), 0);
    EXPECT_EQ(entry.name, "fw.hex");
    EXPECT_EQ(entry.path, dir + "/sub/fw.hex");

    // Relative masks stay relative; without a directory part the path is the name.
    char saved[4096];
    // The working directory belongs to the whole process. Results are kept in locals and no
    // assertion stands between the two searches and the change back, because an early return there
    // would leave later tests in a directory that is about to be deleted.
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const int rcSub = search.findFirst("sub/*.hex", 0, entry);
    // Copied now because the next search is given the same entry.
    const std::string relPath = entry.path;
    const int rcHere = search.findFirst("*.hex", fattr::kAnyFile, entry);
    ASSERT_EQ(chdir(saved), 0);

    EXPECT_EQ(rcSub, 0);
    EXPECT_EQ(relPath, "sub/fw.hex");
    EXPECT_EQ(rcHere, vf::dosfind::kNoMoreFiles); // "sub" itself does not match
}

TEST_F(DirSearchTest, FailuresReturnDosCodesAndLeaveTheEntryAlone)
{
    writeFile(at("plain.bin"));
    ASSERT_EQ(mkdir(at("empty").c_str(), 0755), 0);
    // The directory is judged before the pattern. "sub/" and the fixture's directory with a slash
    // both have an empty pattern, but "sub" was not created in this test, so the first reports a
    // missing path and the second merely finds nothing.
    struct Case {
        // A std::string and not a pointer, since at() returns a temporary that would be gone after
        // the initializer.
        std::string mask;
        int code;
    } cases[] = {
        {at("missing/*.hex"), vf::dosfind::kPathNotFound},
        {at("plain.bin/*.hex"), vf::dosfind::kPathNotFound}, // a file is no directory
        {at("*.hex"), vf::dosfind::kNoMoreFiles},
        {at("sub/"), vf::dosfind::kPathNotFound},
        {dir + "/", vf::dosfind::kNoMoreFiles}, // empty name pattern matches nothing
        {at("empty/*"), vf::dosfind::kNoMoreFiles}, // "." and ".." are never entries
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        DirSearch search;
        DirEntry entry;
        // A marker that would be overwritten if a failing search filled in the entry.
        entry.name = "untouched";
        EXPECT_EQ(search.findFirst(c.mask, fattr::kAnyFile, entry), c.code);
        EXPECT_EQ(entry.name, "untouched");
        // After a failed start the search counts as ended, so even a row that began with
        // kPathNotFound continues with kNoMoreFiles.
        EXPECT_EQ(search.findNext(entry), vf::dosfind::kNoMoreFiles);
    }
    DirSearch never;
    DirEntry entry;
    EXPECT_EQ(never.findNext(entry), vf::dosfind::kNoMoreFiles);
}

TEST_F(DirSearchTest, NewerFileHasGreaterStampAtTwoSecondResolution)
{
    const time_t base = 1700000000; // even, so base and base+1 share a 2-second step
    // In UTC the base ends in second 20, so the seconds 20, 21 and 22 are stored as 10, 10 and 11.
    // The last file lies 400 days on, in the next year, and must still compare greater as a plain
    // number.
    const std::pair<const char *, time_t> files[] = {{"a.hex", base}, {"b.hex", base + 1}, {"c.hex", base + 2},
                                                     {"d.hex", base + 86400 * 400}};
    for (const auto &[name, when] : files) {
        writeFile(at(name));
        // The time is set after the write, because writing would set it to the present again.
        ASSERT_NO_FATAL_FAILURE(setMtime(at(name), when));
    }
    std::map<std::string, uint32_t> stamp;
    DirSearch search;
    DirEntry entry;
    for (int rc = search.findFirst(at("*.hex"), 0, entry); rc == 0; rc = search.findNext(entry))
        stamp[entry.name] = entry.dosDateTime;
    // Checked before the lookups below, since operator[] would add a missing name with stamp 0 and
    // let a comparison run on it.
    ASSERT_EQ(stamp.size(), 4u);
    EXPECT_EQ(stamp["a.hex"], stamp["b.hex"]);
    EXPECT_LT(stamp["b.hex"], stamp["c.hex"]);
    EXPECT_LT(stamp["c.hex"], stamp["d.hex"]);
    EXPECT_EQ(stamp["a.hex"], vf::dosDateTimeFromUnix(base));
}

TEST(DosDateTime, PacksLocalTimeAndClampsOutsideTheDosRange)
{
    struct tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2; // March
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 31;
    // A negative value lets mktime work out whether daylight saving applies. It reads the fields
    // as local time, so the expected stamp holds in any time zone.
    local.tm_isdst = -1;
    const time_t t = mktime(&local);
    // The date fills the upper 16 bits and the time the lower, so stamps compare in time order.
    // Here the date is 44 * 512 + 3 * 32 + 15 = 22639 and the time 13 * 2048 + 45 * 32 + 15 =
    // 28079; second 31 is stored halved, as 15.
    const uint32_t expected = ((2024u - 1980u) << 9 | 3u << 5 | 15u) << 16 | (13u << 11 | 45u << 5 | 15u);
    EXPECT_EQ(vf::dosDateTimeFromUnix(t), expected);

    const uint32_t earliest = vf::dosDateTimeFromUnix(0); // 1970: before DOS time began
    EXPECT_NE(earliest, 0u); // a file from before 1980 still counts as "later than nothing"
    EXPECT_EQ(earliest, vf::dosDateTimeFromUnix(-100000));
    EXPECT_LE(earliest, vf::dosDateTimeFromUnix(t));
    // Seven bits of year reach 1980 + 127 = 2107. Were the year cut to those bits, 220 would
    // become 92, still above 2024's 44, so the first check alone would pass; the second catches
    // it, since a year later would give 93.
    const int64_t year2200 = 7258118400; // 2200-01-01 UTC
    EXPECT_GT(vf::dosDateTimeFromUnix(year2200), vf::dosDateTimeFromUnix(t));
    EXPECT_EQ(vf::dosDateTimeFromUnix(year2200), vf::dosDateTimeFromUnix(year2200 + 86400 * 365));
}

TEST_F(DirSearchTest, OrdinaryFileExistsCountsOnlyOrdinaryFiles)
{
    ASSERT_NO_FATAL_FAILURE(makeZoo());
    // "one" and "none" hold the same hidden file, folder and pipe; only b.hex makes the
    // difference, so the other three must not count for a pattern either.
    ASSERT_EQ(mkdir(at("one").c_str(), 0755), 0);
    writeFile(at("one/.a.hex"));
    writeFile(at("one/b.hex"));
    ASSERT_EQ(mkdir(at("one/c.hex").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(at("one/d.hex").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(at("none").c_str(), 0755), 0);
    writeFile(at("none/.a.hex"));
    ASSERT_EQ(mkdir(at("none/c.hex").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(at("none/d.hex").c_str(), 0644), 0);

    // FW.HEX is the only entry spelled that way in any case, so "fw.hex" finds it. A hidden file
    // does not count even when named exactly, and a missing directory gives false like a missing
    // file.
    const std::pair<std::string, bool> cases[] = {
        {"FW.HEX", true},       {"fw.hex", true},           {"ro.hex", true},
        {"link.hex", true},     {".hidden.hex", false},     {"dir.hex", false},
        {"pipe.hex", false},    {"dead.hex", false},        {"missing.hex", false},
        {"one/*.HEX", true},    {"none/*.HEX", false},      {"nodir/fw.hex", false},
    };
    for (const auto &[name, exists] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(vf::ordinaryFileExists(at(name)), exists);
    }
}

// Entries the search cannot return take no part in choosing the one a plain
// name stands for: a folder or a pipe named like the file neither makes the
// name ambiguous nor wins it.
TEST_F(DirSearchTest, OnlyEntriesTheSearchReturnsCountForANamedFile)
{
    // In "beside" and "piped" the other entry differs from the requested FW.HEX in case, as the
    // file does, and could make it ambiguous. In "exact" the folder has precisely the requested
    // name and could win outright.
    ASSERT_EQ(mkdir(at("beside").c_str(), 0755), 0);
    writeFile(at("beside/fw.hex"), "file");
    ASSERT_EQ(mkdir(at("beside/Fw.Hex").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("exact").c_str(), 0755), 0);
    writeFile(at("exact/fw.hex"), "file");
    ASSERT_EQ(mkdir(at("exact/FW.HEX").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("piped").c_str(), 0755), 0);
    writeFile(at("piped/fw.hex"), "file");
    ASSERT_EQ(mkfifo(at("piped/Fw.Hex").c_str(), 0644), 0);

    using Found = std::map<std::string, uint8_t>;
    const Found theFile{{"fw.hex", fattr::kArchive}};
    // The attribute mask is applied before the choice by name. For "exact", mask 0 drops the
    // folder and leaves the file as the only match, while kDirectory admits the folder, whose
    // exact name then beats the file.
    struct Case {
        const char *mask;
        uint8_t attrMask;
        Found expected;
    } cases[] = {
        {"beside/FW.HEX", 0, theFile},
        {"exact/FW.HEX", 0, theFile},
        {"piped/FW.HEX", fattr::kReadOnly | fattr::kArchive, theFile},
        // A search that asks for folders too sees two candidates: no guess.
        {"beside/FW.HEX", fattr::kAnyFile, Found{}},
        {"exact/FW.HEX", fattr::kDirectory, (Found{{"FW.HEX", fattr::kDirectory}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(findAll(at(c.mask), c.attrMask), c.expected);
    }
    EXPECT_TRUE(vf::ordinaryFileExists(at("beside/FW.HEX")));
}

} // namespace

} // namespace test_dir_search
