#include "firmware_argument.h"

#include "platform/dir_search.h"
#include "platform/files.h"
#include "upload/transfer_progress.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace vf::cli {

std::string firmwareFileProblem(const std::string &path)
{
    const auto problem = [&path](const std::string &what) { return "firmware file '" + path + "': " + what; };
    // The transfer finds the file through a search mask of at most 79
    // characters; a longer one would match nothing with the modem already
    // in its boot loader.
    if (path.size() > static_cast<size_t>(transfer::kMaxNameLength))
        return problem("the path is longer than " + std::to_string(transfer::kMaxNameLength)
                       + " characters, the most the transfer takes; give a shorter path");
    const MaskParts parts = splitMask(path);
    // In a name, '*' and '?' are wildcards of the search: another file could
    // be sent in its place.
    if (hasWildcards(parts.pattern))
        return problem("'*' and '?' in a name are wildcards; rename the file");
    if (parts.pattern.empty())
        return problem("no file name");

    files::Status st;
    if (!files::statusOf(path, st)) {
        if (errno == ENOENT || errno == ENOTDIR)
            return problem("no such file");
        return problem(std::strerror(errno));
    }
    if (st.kind == files::Status::Kind::Directory)
        return problem("is a folder, not a file");
    if (st.kind == files::Status::Kind::Fifo)
        return problem("is a FIFO, not a file");
    if (!st.regular())
        return problem("is not a regular file");
    // Sizes and counts of the transfer are signed 32-bit numbers.
    if (st.size > std::numeric_limits<int32_t>::max())
        return problem("is larger than 2 GiB (" + std::to_string(std::numeric_limits<int32_t>::max())
                       + " bytes at most)");
    if (parts.pattern[0] == '.')
        return problem("hidden files (names starting with '.') are not sent");
    // The flash run's own check, by the search's rule.
    if (!ordinaryFileExists(path))
        return problem("the flash run would not find it");
    // A regular file: opening it to see that it can be read does no harm.
    const files::Handle fd = files::openForReading(path);
    if (fd < 0)
        return problem(std::strerror(errno));
    files::closeFile(fd);
    return std::string();
}

} // namespace vf::cli
