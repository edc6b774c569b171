#pragma once
// A system call interrupted by a signal before it did anything is made
// again: the close signals' handlers must not turn into failed reads,
// writes or opens.
#include <cerrno>

namespace vf::files {

template <class Call>
auto retried(Call call)
{
    decltype(call()) rc;
    do
        rc = call();
    while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace vf::files
