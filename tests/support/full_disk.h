#pragma once
// A folder on a file system with no room left: a small tmpfs, filled to the
// last page. Writes there fail with ENOSPC, while new, empty files can still
// be made (a full disk as a program meets it). Mounting needs root, which
// the tests run as; the mount is made in a mount namespace of the calling
// thread's own where the system allows it (so nobody else sees it), and goes
// with the object.
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace vf::test {

class FullFolder {
public:
    FullFolder();
    ~FullFolder();
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;

    // Empty when the folder is there and full; else why not.
    const std::string &problem() const { return problem_; }
    QString path() const { return path_; }
    // A name in it.
    std::string file(const char *name) const { return (path_ + "/" + name).toStdString(); }

private:
    QTemporaryDir base_;
    QString path_;
    bool mounted_ = false;
    std::string problem_;
};

} // namespace vf::test
