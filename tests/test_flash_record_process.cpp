// The flash record across processes: many writers appending at once (some
// of them killed in the middle) leave one whole line per append and never a
// line run on from another's; and the real program, flashing a simulated
// modem, on a full disk and on a read-only file system (small tmpfs mounts
// in a mount namespace of its own): the flash completes, the record says
// nothing it did not write, and the failure is said.
#include "app/control/exit_codes.h"
#include "app/control/flash_record.h"
#include "platform/record_file.h"
#include "support/flash_program.h"
#include "support/intel_hex_writer.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace test_flash_record_process {

using namespace vf;

namespace {

// --- many writers at once ---------------------------------------------------------

constexpr int kWriters = 16;
constexpr int kLinesEach = 40;
constexpr int kKilledWriters = 4;

// Line `n` of writer `w`: a record's shape, its length varying from a few
// hundred bytes to beyond two pages (a write the kernel copies page by
// page), its body telling who wrote it.
std::string lineOf(int w, int n)
{
    const size_t length = 200 + static_cast<size_t>((w * 7919 + n * 104729) % 9000);
    return "{\"started\":\"w" + std::to_string(w) + "-" + std::to_string(n) + "\",\"result\":\""
        + std::string(length, static_cast<char>('A' + w % 26)) + "\",\"exit_code\":" + std::to_string(w) + "}\n";
}

// A child process that waits for the pipe `go` to close, then appends its
// lines (`count`, or until it is killed), saying on `done` after each.
pid_t startWriter(const std::string &path, int w, int count, const int go[2], int done)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child: only the append and plain system calls until _exit.
    ::close(go[1]);
    char c;
    while (::read(go[0], &c, 1) > 0) {
    }
    int failures = 0;
    for (int n = 0; count < 0 || n < count; ++n) {
        if (!files::appendWholeLine(path, lineOf(w, n)).ok())
            ++failures;
        if (done >= 0)
            (void)!::write(done, "+", 1);
    }
    ::_exit(failures == 0 ? 0 : 1);
}

// Sixteen writers append forty lines each while four more are killed with
// SIGKILL in the middle of theirs: every line of the sixteen is there once
// and whole; of the killed ones, whole lines and at most one broken line
// each, and a broken line is the start of one of theirs, never run on into
// another writer's line.
TEST(RecordWriters, SixteenAtOnceAndKilledOnesLeaveWholeLinesOnly)
{
    // A memory file system when there is one: the appends' fsync costs
    // nothing there, and the writes race each other all the more.
    QTemporaryDir dir(QDir("/dev/shm").exists() ? "/dev/shm/vf-record-XXXXXX" : QDir::tempPath() + "/vf-record-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/flashes.jsonl";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> writers;
    std::vector<std::pair<pid_t, int>> killed; // pid, the pipe it reports its appends on
    for (int w = 0; w < kWriters; ++w)
        writers.push_back(startWriter(path, w, kLinesEach, go, -1));
    for (int k = 0; k < kKilledWriters; ++k) {
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        killed.emplace_back(startWriter(path, kWriters + k, -1, go, done[1]), done[0]);
        ::close(done[1]);
    }
    ::close(go[0]);
    ::close(go[1]); // all start at once
    // Each killed writer goes in the middle of its run, a few lines in.
    for (auto &[pid, done] : killed) {
        char c;
        for (int n = 0; n < 3 && ::read(done, &c, 1) == 1;)
            ++n;
        ::kill(pid, SIGKILL);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer reported a failed append";
    }
    for (auto &[pid, done] : killed) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(done);
    }

    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    std::map<int, std::set<int>> whole; // writer -> its lines found
    int broken = 0;
    for (const QByteArray &line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const std::optional<QJsonObject> o = parseRecordLine(line);
        if (!o) {
            // The start of a killed writer's line, ended by the next one.
            ++broken;
            bool prefix = false;
            for (int k = 0; k < kKilledWriters && !prefix; ++k)
                prefix = line.startsWith(QByteArray("{\"started\":\"w") + QByteArray::number(kWriters + k) + "-");
            EXPECT_TRUE(prefix) << "a broken line that is no killed writer's: " << line.left(80).toStdString();
            continue;
        }
        const QStringList id = o->value("started").toString().mid(1).split('-');
        ASSERT_EQ(id.size(), 2);
        const int w = id[0].toInt();
        const int n = id[1].toInt();
        EXPECT_EQ(line.toStdString() + "\n", lineOf(w, n)) << "changed on its way";
        EXPECT_TRUE(whole[w].insert(n).second) << "line " << n << " of writer " << w << " twice";
    }
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(whole[w].size(), static_cast<size_t>(kLinesEach)) << "writer " << w;
    EXPECT_LE(broken, kKilledWriters);
}

// --- the program on a full disk and on a read-only file system ------------------------

// What the program gets to write its record on, made as root in a mount
// namespace of the program's own (nothing else sees the mount).
struct Medium {
    const char *name;
    // Shell lines run in `$m` (the mount point) before the program starts.
    const char *mount;
    const char *reason;
    QByteArray recordBefore; // what the record holds before the run (and must hold after)
};

// A record line of 4000 bytes, so that one more line needs a page the full
// file system does not have: the write takes the rest of the page and fails.
QByteArray longLine()
{
    FlashRecord r;
    r.file = "/" + std::string(3500, 'x');
    QByteArray line = recordLine(r);
    return line;
}

bool canMountTmpfs()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty())
        return false;
    QProcess p;
    p.start("unshare", {"-m", "sh", "-c", "mount -t tmpfs -o size=4k tmpfs /mnt"});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(RecordMedium, AFullDiskAndAReadOnlyFileSystemChangeNoResult)
{
    if (!canMountTmpfs())
        GTEST_SKIP() << "needs root and unshare to mount a small tmpfs";
    test::ScopedTempCwd cwd;
    const QByteArray firmware = QByteArray::fromStdString(test::intelHexImage(2000, "\r\n", 12));
    cwd.write("fw.hex", firmware);
    const QByteArray earlier = longLine();
    const Medium media[] = {
        // Two pages: the earlier record fills most of one, a file the other.
        {"full", "mount -t tmpfs -o size=8k tmpfs \"$m\" && printf %s \"$EARLIER\" > \"$m/flashes.jsonl\" && "
                 "head -c 4096 /dev/zero > \"$m/filler\"",
         "the disk is full", earlier},
        {"read-only", "mount -t tmpfs -o size=8k tmpfs \"$m\" && mount -o remount,ro \"$m\"",
         "the file system is read-only", QByteArray()},
    };
    // Both at once: each run is mostly the dialogue's fixed pauses.
    std::vector<std::unique_ptr<sim::SimModem>> modems;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const Medium &m : media) {
        sim::Behaviour b;
        b.expectedFirmware = firmware.toStdString();
        modems.push_back(std::make_unique<sim::SimModem>(b));
        const QString point = cwd.path() + "/" + m.name;
        QDir().mkdir(point);
        auto proc = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("m", point);
        env.insert("EARLIER", QString::fromLatin1(m.recordBefore));
        proc->setProcessEnvironment(env);
        proc->setWorkingDirectory(cwd.path());
        // The record as the run left it is copied out of the mount, which
        // goes with the namespace.
        proc->start("unshare", {"-m", "sh", "-c",
                                QString::fromLatin1(m.mount)
                                    + " && { \"$0\" \"$@\"; rc=$?; cp \"$m/flashes.jsonl\" \"$m.after\" 2>/dev/null; "
                                      "exit $rc; }",
                                test::flashProgram(), "--json",
                                "--device", QString::fromStdString(modems.back()->slavePath()), "--file", "fw.hex",
                                "--record", point + "/flashes.jsonl"});
        runs.push_back(std::move(proc));
    }
    for (size_t k = 0; k < runs.size(); ++k) {
        const Medium &m = media[k];
        QProcess &proc = *runs[k];
        ASSERT_TRUE(proc.waitForFinished(60000)) << m.name;
        const QString record = cwd.path() + "/" + m.name + "/flashes.jsonl";
        const QByteArray err = proc.readAllStandardError();
        EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::ExitCode::Success)) << m.name << ": " << err.toStdString();
        EXPECT_EQ(modems[k]->firmware(), firmware.toStdString()) << m.name;
        const QList<QByteArray> out = proc.readAllStandardOutput().trimmed().split('\n');
        const QJsonObject result = QJsonDocument::fromJson(out.last()).object();
        EXPECT_EQ(result.value("recorded"), false) << m.name << ": " << out.last().toStdString();
        const QByteArray said =
            "vintrelle-flash: Could not write the flash record " + record.toLocal8Bit() + ": " + m.reason + ".\n";
        EXPECT_TRUE(err.contains(said)) << m.name << ": " << err.toStdString();
        // Nothing of the line was left behind: the record is as it was.
        QFile after(cwd.path() + "/" + m.name + ".after");
        EXPECT_EQ((after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray()).toStdString(),
                  m.recordBefore.toStdString())
            << m.name;
        EXPECT_FALSE(QFile::exists(record)) << "the mount outlived its namespace";
    }
}

} // namespace

} // namespace test_flash_record_process
