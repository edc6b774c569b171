#pragma once
// DOS-style directory search (find-first / find-next) over a Linux directory.
//
// The rest of the system thinks in DOS terms: a mask such as "*.hex" or
// "sub/FW.HEX", an attribute mask that says which special entries a search
// may return, DOS error codes, and a packed DOS date and time. This is the
// one place where those terms meet the Linux file system.
//
// Attributes of a Linux entry (the entry is stat()ed, so symbolic links are
// followed; a dangling link is skipped, as if it were not there):
//   Directory  a directory
//   Hidden     a name beginning with '.'; "." and ".." themselves are never
//              returned
//   SysFile    anything that is neither a regular file nor a directory (FIFO,
//              socket, character or block device). Reading one of these could
//              block for ever, so a search that asks only for ordinary files
//              never sees them.
//   ReadOnly   the owner has no write permission bit (st_mode & S_IWUSR == 0),
//              whoever runs the program (root included)
//   Archive    every regular file
//   VolumeId   never: Linux has no volume label entries
//
// An entry is returned when every one of its Hidden, SysFile and Directory
// bits is also in the search's attribute mask; ReadOnly and Archive entries
// need no bit. So mask 0 finds ordinary files (read-only ones included) and
// mask kAnyFile (63) finds everything whose name matches.
//
// Directory order is readdir() order. Names are byte strings; matching folds
// the ASCII letters only and does no 8.3 name emulation (no blank padding, no
// trailing-dot rules, long names match as they are).
//
// A name without wildcards names one entry, because on Linux names that
// differ only in case are different files: the entry of exactly that name if
// there is one; otherwise the one entry whose name differs only in the case
// of its letters, and none at all when several do (chooseNamedEntry). Only
// entries the search's attribute mask lets through take part: for a search
// of ordinary files a folder or a pipe of a look-alike name is no candidate
// (it neither wins nor makes the name ambiguous). A mask
// with wildcards matches every name it fits, ignoring case, as DOS does.
#include <cstdint>
#include <dirent.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vf {

namespace fattr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSysFile = 0x04;
constexpr uint8_t kVolumeId = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
constexpr uint8_t kAnyFile = 0x3F;
} // namespace fattr

// The ReadOnly attribute of an entry with this st_mode: its owner has no
// write permission bit. It holds for everybody: root, whom the kernel lets
// write such a file anyway, included.
constexpr bool isReadOnlyMode(unsigned mode) { return (mode & 0200u) == 0; }

// DOS error codes a search returns (texts in dos_errors.h).
namespace dosfind {
constexpr int kOk = 0;
constexpr int kPathNotFound = 3; // the directory part of the mask does not exist
constexpr int kNoMoreFiles = 18; // nothing (more) matches
} // namespace dosfind

struct DirEntry {
    std::string name;         // the entry's own name
    std::string path;         // directory part of the mask joined with name; just name without one
    uint8_t attributes = 0;   // fattr bits
    uint32_t dosDateTime = 0; // last write, local time: DOS date << 16 | DOS time (2 s steps)
    int64_t size = 0;         // bytes
};

struct MaskParts {
    std::string directory; // "" for the current directory; "/" for the root
    std::string pattern;   // the name pattern after the last '/'
};

// Splits a mask at its last '/' into the directory part and the name pattern.
// "a/b/*.hex" -> {"a/b", "*.hex"}, "/*.hex" -> {"/", "*.hex"},
// "*.hex" -> {"", "*.hex"}, "sub/" -> {"sub", ""}.
MaskParts splitMask(std::string_view mask);

// The path of an entry found through a mask with this directory part: the
// directory, a '/' unless it is empty or already ends in one, then the name.
std::string joinSearchPath(std::string_view directory, std::string_view name);

// Case-insensitive (ASCII) match of a DOS-style pattern: '*' any run of
// characters (also none), '?' exactly one character. A pattern ending in ".*"
// also matches a name without any dot when the part before ".*" matches it,
// as DOS does: "*.*" matches every name and "FW.*" matches "fw".
// An empty pattern matches nothing.
bool dosWildcardMatch(std::string_view pattern, std::string_view name);

// True when the pattern holds '*' or '?'.
bool hasWildcards(std::string_view pattern);

// The entry a name without wildcards stands for among a directory's entry
// names: `name` itself when it is among them; else the one entry equal to it
// but for the case of ASCII letters; nothing when there is none or there are
// several (a guess between "Fw.hex" and "fW.HEX" could send the wrong file).
std::optional<std::string> chooseNamedEntry(std::string_view name, const std::vector<std::string> &entries);

// Packs a Unix time as a DOS date and time in local time. Times before
// 1980-01-01 00:00:00 pack as that moment and times after 2107-12-31 23:59:58
// as that one, so the order of two stamps never inverts and no file's stamp
// is 0. Seconds are rounded down to even.
uint32_t dosDateTimeFromUnix(int64_t unixSeconds);

class DirSearch {
public:
    DirSearch() = default;
    ~DirSearch();
    DirSearch(const DirSearch &) = delete;
    DirSearch &operator=(const DirSearch &) = delete;
    DirSearch(DirSearch &&other) noexcept;
    DirSearch &operator=(DirSearch &&other) noexcept;

    // Starts a search and returns its first match in `out`. Returns 0, or:
    //   18 (No more files) when no entry matches, the first call included
    //      (DOS answers a fruitless find-first with 18 too, so callers need to
    //      look for only one "no match" code),
    //    3 (Path not found) when the directory part does not exist or is not
    //      a directory,
    //   another DOS code when the directory cannot be read (for example 5
    //      when permission is denied).
    // On failure `out` is unchanged and no search is left open. A search
    // already open on this object is ended first.
    int findFirst(const std::string &mask, uint8_t attrMask, DirEntry &out);

    // The next match of the search, 0; or 18 when there are no more (also
    // when no search is open). After 18 the directory is closed.
    int findNext(DirEntry &out);

    // Ends the search early and releases the directory. Safe to call twice.
    void close();

private:
    int nextMatch(DirEntry &out);

    DIR *dir_ = nullptr;
    std::string directory_;
    std::string pattern_;
    bool exactName_ = false; // pattern_ is the one entry name to return
    uint8_t attrMask_ = 0;
};

// The flash run's file check: true when at least one ordinary file (not
// hidden, not a system entry, not a directory; read-only counts) matches the
// mask, by the same rule as every search (a name stands for one entry).
// Wildcards in the mask are matched, not refused.
bool ordinaryFileExists(const std::string &mask);

} // namespace vf
