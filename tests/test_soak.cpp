// The soak: many flash runs in one process, the real window showing the
// controller against the simulated modem, with Start Over between them. Open
// descriptors must not grow from run to run; peak memory and descriptors are
// printed at the start and the end. SOAK_RUNS sets the number of runs
// (default 20); bench/soak.sh runs 200.
//
// The program's clock and the modem run ten times fast, the sequencer's
// timer ticks every 10 ms of real time instead of 200 ms, and each upload
// goes over a 4 Mbit/s line (the line paces itself to its speed): what is
// soaked is the resources of a run, not its pace. (Much faster, and a loaded
// machine misses the shortened reply waits.) The runs are driven through the
// controller; the window is there because its share of a run's resources
// (the status window, the log it shows) is soaked too.
#include "support/sim_ports.h"
#include "support/test_program.h"
#include "upload/window/transfer_status.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace test_soak {

using namespace vf;

namespace {

// Kilobytes of a "VmHWM:" style line of /proc/self/status.
long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

int openDescriptors()
{
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                .size());
}

constexpr double kRate = 10;

// The window's status display, which also puts the line at 4 Mbit/s when an
// upload starts (the speed box offers 115200 at most).
class FastUploads final : public StatusDisplay {
public:
    FastUploads(SerialLine &line, StatusDisplay &shown) : line_(line), shown_(shown) {}
    void updateDisplay(bool first, bool last) override
    {
        if (first)
            line_.setPortSpeed(4'000'000);
        shown_.updateDisplay(first, last);
    }

private:
    SerialLine &line_;
    StatusDisplay &shown_;
};

struct Figures {
    long hwmKb;
    long rssKb;
    int fds;
};

Figures figures()
{
    return {statusKb("VmHWM"), statusKb("VmRSS"), openDescriptors()};
}

void print(const char *when, int runs, const Figures &f)
{
    std::printf("soak %s (%d runs): peak memory VmHWM %ld kB, resident VmRSS %ld kB, open descriptors %d\n", when,
                runs, f.hwmKb, f.rssKb, f.fds);
    std::fflush(stdout);
}

TEST(Soak, FlashRunsWithStartOverLeakNoDescriptors)
{
    const char *env = std::getenv("SOAK_RUNS");
    const int runs = (env != nullptr && std::atoi(env) > 0) ? std::atoi(env) : 20;

    test::ScopedTempCwd cwd;
    std::mt19937 rng(20240611);
    QByteArray firmware(40000, '\0');
    for (auto &b : firmware)
        b = static_cast<char>(rng());
    cwd.write("fw.hex", firmware);
    SteadyClock clock(kRate);
    test::SimPorts ports(kRate);
    sim::Behaviour b;
    // The verdict comes as the last byte does; a pause of the upload (a busy
    // machine) must never pass for its end.
    b.rxIdleMs = 10 * 60 * 1000;
    b.expectedFirmware = firmware.toStdString();
    b.lineSpeed = 10'000'000;
    sim::SimModem &modem = ports.add(1, b);

    test::Window w(clock);
    test::Program &p = w.program;
    p.sequencer().stepTimer().setInterval(static_cast<int>(10 * kRate));
    FastUploads fastUploads(p.line(), w.form.statusComponent());
    p.transfer().setStatusDisplay(&fastUploads);
    w.form.show();
    ASSERT_TRUE(p.waitForRest());

    Figures start{};
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            ASSERT_TRUE(p.panel().isEnabled(Action::StartOver)) << "run " << run;
            p.controller.startOver();
            ASSERT_TRUE(p.waitForRest()) << "run " << run;
        }
        ASSERT_EQ(p.panel().row(1), "Tarrowline Vintrelle modem found!") << "run " << run;
        p.controller.editSpeed(run % 2 ? "57600" : "115200");
        p.controller.editFile("fw.hex");
        ASSERT_TRUE(p.panel().isEnabled(Action::Flash)) << "run " << run;
        const int flashes = modem.flashCount();
        p.controller.flash();
        ASSERT_TRUE(p.waitForLastLine("Complete!")) << "run " << run << ": " << p.log().join(" | ").toStdString();
        EXPECT_TRUE(p.log().contains("Flash file upload sent successfully!")) << "run " << run;
        EXPECT_TRUE(p.log().contains("Modem responded correctly -- starting modem code!"))
            << "run " << run << ": " << p.log().join(" | ").toStdString();
        EXPECT_EQ(modem.flashCount(), flashes + 1) << "run " << run;
        EXPECT_EQ(modem.firmware(), firmware.toStdString()) << "run " << run;
        EXPECT_FALSE(p.line().isOpen());
        EXPECT_EQ(w.shownLog(), p.log()) << "run " << run;
        modem.clearRecords();
        if (run == 0) {
            // After the first run: everything a run creates once exists.
            start = figures();
            print("start", 1, start);
        }
    }
    const Figures end = figures();
    print("end", runs, end);
    EXPECT_EQ(end.fds, start.fds) << "descriptors leaked";
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join("|").toStdString();
}

} // namespace

} // namespace test_soak
