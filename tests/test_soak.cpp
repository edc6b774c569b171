// The soak: many flash runs in one process, in the real window against the
// simulated modem, with Start Over between them. Open descriptors must not
// grow from run to run; peak memory and descriptors are printed at the start
// and the end. SOAK_RUNS sets the number of runs (default 20); bench/soak.sh
// runs 200.
//
// The sequencer's timer runs at 10 ms instead of 200 ms, the tick clock
// eight times fast, and each upload on a 4 Mbit/s line (the line paces
// itself to its speed): what is soaked is the resources of a run, not its
// pace. (Much faster, and a loaded machine misses the shortened reply waits.)
#include "app/flash1.h"
#include "platform/error_box.h"
#include "upload/ascii_transfer.h"
#include "upload/protocol_status.h"
#include "support/form_driver.h"
#include "support/scaled_ticks.h"
#include "support/sim_ports.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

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

// The window's status display, which also puts the line at 4 Mbit/s when an
// upload starts (the speed box offers 115200 at most).
class FastUploads final : public StatusDisplay {
public:
    explicit FastUploads(TForm1 &form) : form_(form) {}
    void UpdateDisplay(bool first, bool last) override
    {
        if (first)
            form_.ApdComPort1().SetPortSpeed(4'000'000);
        form_.ApdProtocolStatus1().UpdateDisplay(first, last);
    }

private:
    TForm1 &form_;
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
    ErrorBox::setRecording(true);
    ErrorBox::clearRecorded();

    test::ScopedTempCwd cwd;
    std::mt19937 rng(20240611);
    QByteArray firmware(40000, '\0');
    for (auto &b : firmware)
        b = static_cast<char>(rng());
    cwd.write("fw.hex", firmware);
    test::SimPorts ports;
    sim::Behaviour b;
    b.rxIdleMs = 300;
    b.expectedFirmware = firmware.toStdString(); // the verdict comes as the last byte does
    b.lineSpeed = 10'000'000;
    sim::SimModem &modem = ports.add(1, b);

    test::ScaledTickSource fast(8);
    TForm1 form(makeSystemDriver(), fast);
    form.Timer1->setInterval(10);
    FastUploads fastUploads(form);
    form.ApdProtocol1().setStatusDisplay(&fastUploads);
    form.show();
    ASSERT_TRUE(test::waitForRest(form));

    Figures start{};
    for (int run = 0; run < runs; ++run) {
        if (run > 0) {
            form.Button4->click(); // Start Over
            ASSERT_TRUE(test::waitForRest(form)) << "run " << run;
        }
        ASSERT_EQ(form.Edit[1]->text(), "Tarrowline Vintrelle modem found!") << "run " << run;
        form.ComboBox1->setEditText(run % 2 ? "57600" : "115200");
        form.ComboBox2->setEditText("fw.hex");
        ASSERT_TRUE(form.Button2->isEnabled()) << "run " << run;
        const int flashes = modem.flashCount();
        form.Button2->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.eventLog().endsWith("Complete!") && !form.Timer1->isActive(); },
                                    30000))
            << "run " << run << ": " << form.eventLog().join(" | ").toStdString();
        EXPECT_TRUE(form.eventLog().contains("Flash file upload sent successfully!")) << "run " << run;
        EXPECT_TRUE(form.eventLog().contains("Modem responded correctly -- starting modem code!"))
            << "run " << run << ": " << form.eventLog().join(" | ").toStdString();
        EXPECT_EQ(modem.flashCount(), flashes + 1) << "run " << run;
        EXPECT_EQ(modem.firmware(), firmware.toStdString()) << "run " << run;
        EXPECT_FALSE(form.ApdComPort1().isOpen());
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
    EXPECT_TRUE(ErrorBox::recorded().isEmpty()) << ErrorBox::recorded().join("|").toStdString();
    ErrorBox::setRecording(false);
}

} // namespace
