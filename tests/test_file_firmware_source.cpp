// The firmware as the transfer reads it from disk: which file a mask finds,
// what may be opened, and reading it to its end.
#include "upload/file_firmware_source.h"
#include "upload/transfer_progress.h"

#include "platform/dir_search.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vf::test_file_firmware_source {
namespace {

// Googletest builds a new fixture for each test, so no test sees another's files. The source is
// declared after the folder and is therefore destroyed first, before QTemporaryDir removes the
// files under it.
class FileSource : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return dir.path().toStdString() + "/" + name; }
    std::string write(const std::string &name, const std::string &bytes)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so its bytes are on disk before the path is returned.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    QTemporaryDir dir;
    FileFirmwareSource source;
};

TEST_F(FileSource, FindsTheFirstMatchHiddenFilesIncludedButNoFolders)
{
    write("a.hex", "A");
    write("b.hex", "B");
    write("c.txt", "C");
    ASSERT_EQ(mkdir(path("d.hex").c_str(), 0700), 0);
    DirSearch search;
    DirEntry first;
    // Whether a.hex or b.hex comes first is up to the file system, so the expected name comes from
    // a search of the folder and not from a literal.
    ASSERT_EQ(search.findFirst(path("*.HEX"), fattr::kReadOnly | fattr::kHidden | fattr::kSysFile | fattr::kArchive,
                               first),
              0);
    std::string found;
    ASSERT_EQ(source.find(path("*.HEX"), found), std::nullopt);
    EXPECT_EQ(found, first.path) << "the first in directory order";
    EXPECT_NE(found, path("d.hex"));

    ASSERT_EQ(mkdir(path("hidden").c_str(), 0700), 0);
    // The hidden file is alone in its folder: a search that skipped it would return NotFound
    // instead of some other match.
    write("hidden/.fw.hex", "H");
    ASSERT_EQ(source.find(path("hidden/*.hex"), found), std::nullopt);
    EXPECT_EQ(found, path("hidden/.fw.hex"));

    // A plain name in another case finds the file under its own name.
    write("fw_lower.hex", "L");
    ASSERT_EQ(source.find(path("FW_Lower.HEX"), found), std::nullopt);
    EXPECT_EQ(found, path("fw_lower.hex"));
}

TEST_F(FileSource, FailuresAreTheTransfersCodes)
{
    std::string found;
    EXPECT_EQ(source.find(path("*.zzz"), found), TransferResult::NotFound);
    EXPECT_EQ(source.find(path("nodir/*.hex"), found), TransferResult::FolderNotFound);

    int64_t size = -1;
    EXPECT_EQ(source.open(path("missing.hex"), size), TransferResult::FileNotFound);
    ASSERT_EQ(mkfifo(path("pipe.hex").c_str(), 0600), 0);
    EXPECT_EQ(source.open(path("pipe.hex"), size), TransferResult::AccessDenied) << "reading it could block";
    const std::string huge = write("huge.hex", "");
    // 2^31 is 2147483648, one more than a signed 32-bit integer holds; the shift is done in
    // int64_t because the result does not fit an int.
    ASSERT_EQ(truncate(huge.c_str(), int64_t(1) << 31), 0); // sparse: costs no disk
    EXPECT_EQ(source.open(huge, size), TransferResult::TooLarge);
}

TEST_F(FileSource, ReadsToTheEndAndNoticesAFileCutShort)
{
    const std::string file = write("fw.hex", std::string(10000, 'x'));
    int64_t size = 0;
    ASSERT_EQ(source.open(file, size), std::nullopt);
    EXPECT_EQ(size, 10000);
    uint8_t buffer[8192];
    size_t count = 0;
    ASSERT_EQ(source.read(buffer, sizeof buffer, count), std::nullopt);
    EXPECT_EQ(count, 8192u);
    // Cut while it is read: the next read ends early, as the engine expects.
    ASSERT_EQ(truncate(file.c_str(), 9000), 0);
    // 8192 bytes are already consumed, so the cut to 9000 leaves 9000 - 8192 = 808. A short count
    // is no error, and the read after it reports the end as success with a count of 0.
    ASSERT_EQ(source.read(buffer, sizeof buffer, count), std::nullopt);
    EXPECT_EQ(count, 808u);
    ASSERT_EQ(source.read(buffer, sizeof buffer, count), std::nullopt);
    EXPECT_EQ(count, 0u);
    source.close();
    EXPECT_NE(source.read(buffer, sizeof buffer, count), std::nullopt) << "nothing is open";
}

} // namespace
} // namespace vf::test_file_firmware_source
