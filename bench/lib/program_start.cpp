/*
 * Prepares the environment, arguments and output path in full before forking, so that the child
 * only opens, redirects, changes folder and execs.
 */
#include "program_start.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

extern char **environ;

namespace vf::bench {

pid_t startInFolder(const std::string &program, const std::vector<std::string> &args,
                    const std::string &folder, const std::vector<std::string> &extraEnv)
{
    // The extra entries skip the filter below, so a VINTRELLE_ variable passed here does reach the
    // program.
    std::vector<std::string> env = extraEnv;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "VINTRELLE_", 10) != 0)
            env.emplace_back(*e);
    // These pointers refer into env's strings, so env must not change from here on.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argvp;
    for (std::string &a : all)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);
    const std::string out = folder + "/out.json";
    // Another thread may hold the allocator's lock at the fork, so the child must not allocate.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened before chdir, so that a relative folder still resolves from the parent's
        // directory. Exit status 126 means this setup failed, 127 that the exec did.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(folder.c_str()) != 0 || fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            ::_exit(126);
        ::execve(program.c_str(), argvp.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace vf::bench
