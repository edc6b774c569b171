/*
 * Spawns a program with its standard output on a pipe, drains the pipe to its end, then reaps the
 * child and sorts its lines into figures and messages. Reading comes before wait4, since a child
 * with more output than the pipe holds would block and never exit. A failure before the child runs
 * returns the default result, with status -1.
 */
#include "child_run.h"

#include "figures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vf::bench {

ChildResult runChild(const std::vector<std::string> &argv)
{
    ChildResult result;
    int pipeFds[2];
    // Both pipe ends close in the child at exec; the copy that dup2 makes on standard output does
    // not inherit the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char *> av;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid = -1;
    const double t0 = monoSeconds();
    const int rc = posix_spawn(&pid, av[0], &actions, nullptr, av.data(), environ);
    // The parent's own write end must go too, or the read loop would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        std::fprintf(stderr, "spawn %s: %s\n", av[0], std::strerror(rc));
        ::close(pipeFds[0]);
        return result;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    rusage ru{};
    // Gives the usage of this child, where RUSAGE_CHILDREN would add up the earlier ones too.
    wait4(pid, &result.status, 0, &ru);
    result.wallSeconds = monoSeconds() - t0;
    result.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)
                        + static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=', so "a=b=c" is key "a" with value "b=c".
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            result.values.set(line.substr(0, eq), line.substr(eq + 1));
        else
            std::fprintf(stderr, "child: %s\n", line.c_str());
    }
    return result;
}

std::string siblingProgram(const std::string &name)
{
    char buf[4096];
    // readlink writes no terminator, so its count sets the string's length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return name;
    const std::string self(buf, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + name;
}

} // namespace vf::bench
