#pragma once
// Folders on a file system of their own, a small tmpfs, for what a real disk
// does to a program: FullFolder has no room left (writes fail with ENOSPC,
// while new, empty files can still be made: a full disk as a program meets
// it); ReadOnlyFolder takes nothing new (EROFS), from root neither.
// Mounting needs root (CAP_SYS_ADMIN); the mount is made in a mount
// namespace of the calling thread's own (so nobody else sees it), and goes
// with the object. Where the system refuses it for want of rights (a regular
// user, a container without the capability) a test cannot show its case and
// skips it, saying why; any other failure is a fault the test reports.
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace vf::test {

class TmpfsFolder {
public:
    TmpfsFolder(const TmpfsFolder &) = delete;
    TmpfsFolder &operator=(const TmpfsFolder &) = delete;
    ~TmpfsFolder();

    // Empty when the folder is there as asked; else why not.
    const std::string &problem() const { return problem_; }
    // The system would not let this process mount (or keep its mounts to
    // itself): the folder cannot be had here at all, and problem() says so.
    bool mountNotPermitted() const { return notPermitted_; }
    QString path() const { return path_; }
    // A name in it.
    std::string file(const char *name) const { return (path_ + "/" + name).toStdString(); }
    // Puts a file of this folder in `target`'s place (made when missing), as
    // a bind mount: what a program writes to that name meets this file
    // system, where the program writes its other files meets theirs. False,
    // with problem() saying why, when it cannot.
    bool bindOver(const std::string &target);

protected:
    enum class Kind { Full, ReadOnly };
    explicit TmpfsFolder(Kind kind);

private:
    QTemporaryDir base_;
    QString path_;
    bool mounted_ = false;
    std::vector<std::string> bound_; // bindOver's targets, undone with the folder
    bool notPermitted_ = false;
    std::string problem_;
};

struct FullFolder : TmpfsFolder {
    FullFolder() : TmpfsFolder(Kind::Full) {}
};

struct ReadOnlyFolder : TmpfsFolder {
    ReadOnlyFolder() : TmpfsFolder(Kind::ReadOnly) {}
};

} // namespace vf::test
