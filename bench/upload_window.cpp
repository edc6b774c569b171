// The utility's side of an upload in the real window: discovery finds the
// modem on COM1, FLASH! sends fw.hex from the current folder with the status
// window shown, the verdict, the restart, "Complete!". Nothing polls: the
// harness looks when the event log changes, so every wake-up counted is the
// utility's. Run by vf-bench-upload, which holds the modem; prints
// "key=value" lines, among them the status window's "Bytes transferred" at
// every refresh with the moment it was put on screen.
//
//   vf-bench-upload-window --speed BPS --size BYTES
#include "bench/lib/args.h"
#include "bench/lib/figures.h"
#include "bench/lib/guarded_main.h"
#include "bench/lib/log_wait.h"
#include "support/test_program.h"
#include "upload/window/transfer_status.h"
#include "upload/window/status_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <utility>
#include <vector>

using namespace vf;
using namespace vf::bench;

namespace {

// The status window's component, recording what it shows: when it was shown
// and hidden (and the CPU spent meanwhile), and "Bytes transferred" at every
// refresh, each with the moment (CLOCK_MONOTONIC) it was put on screen.
class RecordingDisplay final : public StatusDisplay {
public:
    explicit RecordingDisplay(TransferStatus &status)
        : status_(status), bytes_(status.display()->findChild<QLabel *>(QStringLiteral("bytesTransferredValue")))
    {
    }
    void updateDisplay(bool first, bool last) override
    {
        status_.updateDisplay(first, last);
        const double now = monoSeconds();
        if (first) {
            shownAt = now;
            cpuAtShow = cpuSeconds();
        }
        if (last) {
            hiddenAt = now;
            cpuAtHide = cpuSeconds();
            return;
        }
        if (bytes_ != nullptr)
            samples.emplace_back(now, bytes_->text().toLongLong());
    }

    double shownAt = 0, hiddenAt = 0, cpuAtShow = 0, cpuAtHide = 0;
    std::vector<std::pair<double, long long>> samples;

private:
    TransferStatus &status_;
    QLabel *bytes_;
};

int run(const Args &args)
{
    const long size = args.number("size", 0);
    const long speed = args.number("speed", 115200);

    // The program as main() composes it, its error boxes recorded.
    test::Window w;
    test::Program &program = w.program;
    w.form.show();
    if (!waitForLog(program.panel(), [&] { return program.resting(); }, 60000)) {
        put("error", std::string("discovery did not rest"));
        return 1;
    }
    w.find<QComboBox>("speedBox")->setEditText(QString::number(speed));
    w.find<QComboBox>("fileBox")->setEditText(QStringLiteral("fw.hex"));
    auto *flash = w.find<QPushButton>("flashButton");
    if (!flash->isEnabled()) {
        put("error", std::string("FLASH! disabled"));
        return 1;
    }
    TransferStatus &status = w.form.statusComponent();
    RecordingDisplay display(status);
    program.transfer().setStatusDisplay(&display);
    // The moment the window shows the line.
    double sentAt = 0;
    QObject::connect(w.find<QPlainTextEdit>("eventLog"), &QPlainTextEdit::textChanged, [&] {
        if (sentAt == 0 && program.log().endsWith(QStringLiteral("Flash file upload sent successfully!")))
            sentAt = monoSeconds();
    });

    const double cpu0 = cpuSeconds();
    const double t0 = monoSeconds();
    flash->click();
    const int timeoutMs = static_cast<int>(std::min<double>(3.0e6, 1000.0 * (60 + 2.0 * size / (speed / 10.0))));
    const bool done = waitForLog(
        program.panel(),
        [&] { return program.log().endsWith(QStringLiteral("Complete!")) && program.runState() == RunState::Completion; },
        timeoutMs);
    const double wall = monoSeconds() - t0;
    const double cpu = cpuSeconds() - cpu0;
    program.transfer().setStatusDisplay(&status);
    const QStringList &log = program.log();
    put("complete", std::to_string(done ? 1 : 0));
    put("log_tail", log.mid(std::max<qsizetype>(0, log.size() - 5)).join(" | ").toStdString());
    put("status_window_seen", std::to_string(display.shownAt > 0 ? 1 : 0));
    put("flash_wall_s", wall);
    put("flash_cpu_s", cpu, 4);
    put("sent_mono", sentAt, 6);
    if (display.hiddenAt > display.shownAt) {
        put("window_upload_wall_s", display.hiddenAt - display.shownAt);
        put("window_upload_cpu_s", display.cpuAtHide - display.cpuAtShow, 4);
    }
    std::string samples;
    for (const auto &[at, bytes] : display.samples) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%.6f:%lld", samples.empty() ? "" : ";", at, bytes);
        samples += buf;
    }
    put("status_samples", samples);
    put("vmhwm_kib", std::to_string(vmHwmKiB()));
    if (!w.boxes.texts().isEmpty())
        put("error_box", w.boxes.texts().join(" | ").toStdString());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const Args args(argc, argv);
    return guardedMain("vf-bench-upload-window", [&] { return run(args); });
}
