#pragma once
// The modem's end of a pseudo-terminal pair. The program under test opens the
// slave as its serial port; the simulator reads and writes the master.
//
// The endpoint keeps one slave descriptor of its own open for its whole life.
// Without it the master reports EIO and hang-up (in a busy poll) every time
// the program closes its port between two probes. That descriptor is opened
// without flock and without TIOCEXCL, so the program can still take the port
// exclusively.
#include <string>
#include <vector>

namespace vf::sim {

class PtyEndpoint {
public:
    // Creates the pair and puts the slave into raw 8N1 at 115200, so that a
    // driver that saves and restores the settings around its open finds a raw
    // line. Throws std::system_error if the system refuses.
    PtyEndpoint();
    ~PtyEndpoint();
    PtyEndpoint(const PtyEndpoint &) = delete;
    PtyEndpoint &operator=(const PtyEndpoint &) = delete;

    // Non-blocking, close-on-exec; -1 after unplug().
    int masterFd() const { return master_; }
    // Readable when someone closed the slave; -1 if the system offers no
    // such watch (or after unplug()). Call handleSlaveEvents() then.
    int watchFd() const { return watch_; }
    const std::string &slavePath() const { return slavePath_; }
    bool plugged() const { return master_ >= 0; }

    // Takes the close notices from watchFd() and ends exclusive mode
    // (TIOCEXCL). A serial port ends it at its last close, because the kernel
    // makes a fresh tty for the next open; a pty slave keeps its tty as long
    // as the master lives, so the flag would stay and every later open by a
    // user without CAP_SYS_ADMIN would fail with EBUSY. The notices cannot
    // tell the last close from others (the kernel merges repeated notices),
    // so any close ends it; flock() still keeps a second opener out.
    void handleSlaveEvents();

    // Makes a symbolic link `path` to the slave, as udev makes a USB
    // adapter's /dev/serial/by-id link; it goes with the device at unplug()
    // (and at the end). `target`: what the link holds, when not the slave's
    // path (a relative path to a node that leads to it, as udev's links are).
    // Throws std::system_error if the link cannot be made.
    void addLink(const std::string &path, const std::string &target = std::string());

    // A USB adapter pulled out: closes the master and the endpoint's slave
    // descriptor. The program's slave descriptor then sees hang-up, read()
    // returns 0, write() fails with EIO, and the device node disappears,
    // its links with it.
    void unplug();

private:
    int master_ = -1;
    int ownSlave_ = -1;
    int watch_ = -1;
    std::string slavePath_;
    std::vector<std::string> links_;
};

} // namespace vf::sim
