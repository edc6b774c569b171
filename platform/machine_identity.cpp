/*
 * Asks the system for the host and the account name and falls back to a simpler answer when it
 * gives none.
 */
#include "machine_identity.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vf {

std::string hostName()
{
    // One byte is held back, so a name cut short still ends in a zero.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

std::string userName()
{
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name
        && *found->pw_name)
        return found->pw_name;
    // found->pw_name points into the buffer, so it is copied into the result before the buffer
    // goes.
    if (const char *user = std::getenv("USER"); user && *user)
        return user;
    return std::to_string(uid);
}

} // namespace vf
