/*
 * Walks one Linux directory for a DOS mask: the mask is split at its last slash, the directory
 * opened, and entries read one by one and filtered by name, then by attributes, until one fits.
 * The open stream, the pattern and the attribute mask carry the search from one call to the next,
 * so findNext has nothing to continue until findFirst has succeeded. One object owns the stream;
 * it is closed when the entries run out, by a new findFirst, by close or by the destructor. A name
 * without wildcards takes two passes, one to choose the entry and one to return it.
 */
#include "dir_search.h"

#include "ascii.h"
#include "dos_errors.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <utility>

// isReadOnlyMode tests the literal 0200, so the build must stop where S_IWUSR has another value.
static_assert(S_IWUSR == 0200, "the ReadOnly attribute reads the owner's write bit");

namespace vf {

namespace {

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upperAscii(a[i]) != upperAscii(b[i]))
            return false;
    }
    return true;
}

// Plain '*'/'?' matching. Iterative with one backtrack point, so a pattern
// full of stars cannot make a search take exponential time.
bool globMatch(std::string_view pattern, std::string_view name)
{
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing, and its place is kept so that a later mismatch
            // can widen it.
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || upperAscii(pattern[p]) == upperAscii(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // The last star takes one more character and matching resumes right after it. "*b" on
            // "abb": the star takes "a", "b" fits the first "b", but a character is left over, so
            // the star takes "ab" and the last "b" fits.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, as in "fw*" on "fw".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Attributes of an entry from its stat() result and its name.
uint8_t attributesOf(const struct stat &st, std::string_view name)
{
    uint8_t attrs = 0;
    if (S_ISDIR(st.st_mode))
        attrs |= fattr::kDirectory;
    else if (S_ISREG(st.st_mode))
        attrs |= fattr::kArchive;
    else
        attrs |= fattr::kSysFile;
    if (!name.empty() && name.front() == '.')
        attrs |= fattr::kHidden;
    if (isReadOnlyMode(st.st_mode))
        attrs |= fattr::kReadOnly;
    return attrs;
}

// ReadOnly and Archive are left out, so neither bit can keep an entry out of a search.
constexpr uint8_t kSpecialAttributes = fattr::kHidden | fattr::kSysFile | fattr::kDirectory;

// Whether a search with this attribute mask returns an entry of these
// attributes: each of its special bits must be asked for.
bool admits(uint8_t attributes, uint8_t attrMask)
{
    // A hidden directory (0x12) searched with mask 0x10 leaves 0x02 and is refused; mask 0x12
    // leaves 0 and lets it through.
    return (attributes & kSpecialAttributes & ~attrMask) == 0;
}

} // namespace

MaskParts splitMask(std::string_view mask)
{
    const size_t slash = mask.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string(), std::string(mask)};
    std::string directory(mask.substr(0, slash));
    // An empty part here means that the slash came first. Left empty, it would make findFirst open
    // the current directory instead of the root.
    if (directory.empty())
        directory = "/";
    return {std::move(directory), std::string(mask.substr(slash + 1))};
}

std::string joinSearchPath(std::string_view directory, std::string_view name)
{
    std::string path(directory);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

bool dosWildcardMatch(std::string_view pattern, std::string_view name)
{
    // A mask such as "sub/" arrives with an empty pattern, and its search ends with 18.
    if (pattern.empty())
        return false;
    if (globMatch(pattern, name))
        return true;
    // "X.*" also stands for "X" with no extension at all.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*"
        && name.find('.') == std::string_view::npos)
        return globMatch(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

bool hasWildcards(std::string_view pattern)
{
    return pattern.find_first_of("*?") != std::string_view::npos;
}

std::optional<std::string> chooseNamedEntry(std::string_view name, const std::vector<std::string> &entries)
{
    std::optional<std::string> caseBlind;
    int caseBlindCount = 0;
    for (const std::string &entry : entries) {
        // An exact match wins at once, however many look-alikes came before it.
        if (entry == name)
            return entry;
        if (equalIgnoringAsciiCase(entry, name)) {
            ++caseBlindCount;
            caseBlind = entry;
        }
    }
    // caseBlind holds the latest look-alike, which is an answer only if it was the sole one.
    if (caseBlindCount != 1)
        return std::nullopt;
    return caseBlind;
}

uint32_t dosDateTimeFromUnix(int64_t unixSeconds)
{
    constexpr uint32_t kEarliest = (1u << 5 | 1u) << 16;                 // 1980-01-01 00:00:00
    constexpr uint32_t kLatest = ((127u << 9) | (12u << 5) | 31u) << 16 // 2107-12-31
                                 | (23u << 11) | (59u << 5) | 29u;      // 23:59:58
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    // The conversion fails when the year does not fit in tm_year, so the sign tells which end of
    // the range to use.
    if (localtime_r(&t, &local) == nullptr)
        return unixSeconds < 0 ? kEarliest : kLatest;
    const int year = local.tm_year + 1900;
    // The year field has seven bits counted from 1980, so years outside 1980 to 2107 must be
    // caught before packing.
    if (year < 1980)
        return kEarliest;
    if (year > 2107)
        return kLatest;
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec; // a leap second stays in its minute
    // 2024-03-15 13:45:31 gives the date 44 << 9 | 3 << 5 | 15 = 0x586F and the time 13 << 11 | 45
    // << 5 | 15 = 0x6DAF, together 0x586F6DAF.
    const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    const uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | second / 2);
    return date << 16 | time;
}

DirSearch::~DirSearch()
{
    close();
}

// Emptying the source's dir_ keeps the stream from being closed twice; the source then answers 18
// like an object with no search.
DirSearch::DirSearch(DirSearch &&other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      directory_(std::move(other.directory_)),
      pattern_(std::move(other.pattern_)),
      exactName_(other.exactName_),
      attrMask_(other.attrMask_)
{
}

DirSearch &DirSearch::operator=(DirSearch &&other) noexcept
{
    if (this != &other) {
        // The stream held so far must be closed before its pointer is overwritten, or it would
        // leak. The self check above keeps a self-move from ending its own search.
        close();
        dir_ = std::exchange(other.dir_, nullptr);
        directory_ = std::move(other.directory_);
        pattern_ = std::move(other.pattern_);
        exactName_ = other.exactName_;
        attrMask_ = other.attrMask_;
    }
    return *this;
}

void DirSearch::close()
{
    if (dir_ != nullptr) {
        closedir(dir_);
        dir_ = nullptr;
    }
}

int DirSearch::findFirst(const std::string &mask, uint8_t attrMask, DirEntry &out)
{
    close();
    MaskParts parts = splitMask(mask);
    // Only the opendir call sees "."; directory_ stays empty, so that paths come out as bare
    // names.
    DIR *dir = opendir(parts.directory.empty() ? "." : parts.directory.c_str());
    if (dir == nullptr) {
        // Missing folders and non-folders in the directory part are "Path
        // not found"; anything else keeps its own code (permission: 5).
        return dosCodeForErrno(errno, false, true);
    }
    dir_ = dir;
    directory_ = std::move(parts.directory);
    pattern_ = std::move(parts.pattern);
    exactName_ = false;
    attrMask_ = attrMask;
    if (!pattern_.empty() && !hasWildcards(pattern_)) {
        // A plain name: decide first which one entry it stands for. Only
        // entries this search could return are candidates, so a folder
        // "Fw.Hex" beside the file "fw.hex" neither hides the file from
        // "FW.HEX" nor is chosen for it.
        const int fd = dirfd(dir_);
        std::vector<std::string> names;
        while (const dirent *ent = readdir(dir_)) {
            const std::string_view name(ent->d_name);
            if (name == "." || name == ".." || !equalIgnoringAsciiCase(name, pattern_))
                continue;
            struct stat st {};
            // The status is read relative to the open directory, and flag 0 follows links, just as
            // nextMatch does, so both passes judge an entry alike.
            if (fstatat(fd, ent->d_name, &st, 0) == 0 && admits(attributesOf(st, name), attrMask_))
                names.emplace_back(name);
        }
        const std::optional<std::string> chosen = chooseNamedEntry(pattern_, names);
        if (!chosen) {
            close();
            return dosfind::kNoMoreFiles;
        }
        // The pattern takes the entry's real spelling ("FW.HEX" may become "fw.hex"), which
        // nextMatch then compares byte for byte.
        pattern_ = *chosen;
        exactName_ = true;
        // The first pass read the stream to its end; without the rewind nextMatch would find
        // nothing.
        rewinddir(dir_);
    }
    return nextMatch(out);
}

int DirSearch::findNext(DirEntry &out)
{
    return nextMatch(out);
}

int DirSearch::nextMatch(DirEntry &out)
{
    if (dir_ == nullptr)
        return dosfind::kNoMoreFiles;
    const int fd = dirfd(dir_);
    // A read error of the directory ends the search like its last entry.
    while (const dirent *ent = readdir(dir_)) {
        const std::string_view name(ent->d_name);
        if (name == "." || name == "..")
            continue;
        // Names are tested before fstatat, which spares a system call for each entry that does not
        // fit.
        if (exactName_ ? name != pattern_ : !dosWildcardMatch(pattern_, name))
            continue;
        struct stat st {};
        if (fstatat(fd, ent->d_name, &st, 0) != 0)
            continue; // dangling link, or gone since readdir
        const uint8_t attrs = attributesOf(st, name);
        if (!admits(attrs, attrMask_))
            continue;
        // `out` is written only once every test has passed, so a failed search leaves it alone.
        // The name is copied because the next readdir may reuse its buffer.
        out.name = std::string(name);
        out.path = joinSearchPath(directory_, name);
        out.attributes = attrs;
        out.dosDateTime = dosDateTimeFromUnix(static_cast<int64_t>(st.st_mtim.tv_sec));
        out.size = static_cast<int64_t>(st.st_size);
        return dosfind::kOk;
    }
    close();
    return dosfind::kNoMoreFiles;
}

bool ordinaryFileExists(const std::string &mask)
{
    DirSearch search;
    DirEntry entry;
    // Neither bit is special to admits, so this mask works like 0. A hit leaves the search open
    // for the destructor to close.
    return search.findFirst(mask, fattr::kReadOnly | fattr::kArchive, entry) == dosfind::kOk;
}

} // namespace vf
