// The utility's side of an upload through the line and the transfer engine
// alone, without the window and the sequencer: "AT{A}" to a modem waiting in
// its boot loader on COM1, the file, the verdict. Run by vf-bench-upload,
// which holds the modem; prints "key=value" lines.
//
//   vf-bench-upload-engine --file PATH --speed BPS
#include "bench/lib/args.h"
#include "bench/lib/figures.h"
#include "bench/lib/guarded_main.h"
#include "support/test_program.h"
#include "upload/ascii_transfer.h"
#include "upload/file_firmware_source.h"

#include <QCoreApplication>
#include <QEventLoop>

using namespace vf;
using namespace vf::bench;

namespace {

int run(const Args &args)
{
    const std::string file = args.text("file");

    SteadyClock clock;
    test::LineRig rig(clock);
    SerialLine &line = rig.line;
    line.setPortNumber(1);
    line.setPortSpeed(static_cast<int32_t>(args.number("speed", 115200)));
    line.openPort();
    line.sendText("AT{A}\r");
    if (line.waitForReplies("Prog HEX", 5 * 18) != 1) {
        put("error", std::string("no Prog HEX"));
        return 1;
    }

    FileFirmwareSource source;
    AsciiTransfer transfer(clock, line, source);
    transfer.setFileMask(file);
    int finish = 1;
    double finishedAt = 0;
    QEventLoop loop;
    QObject::connect(&transfer, &AsciiTransfer::protocolFinished, &loop, [&](TransferResult result) {
        finishedAt = monoSeconds();
        finish = transferResultCode(result);
        loop.quit();
    });
    const double cpu0 = cpuSeconds();
    const double t0 = monoSeconds();
    transfer.startSending();
    loop.exec();
    const double wall = monoSeconds() - t0;
    const double cpu = cpuSeconds() - cpu0;
    const int verdict = line.waitForReplies("Program was successful^No RX data timeout", 30 * 18);
    line.closePort();

    put("finish", std::to_string(finish));
    put("sent_mono", finishedAt, 6);
    put("verdict", std::to_string(verdict));
    put("upload_wall_s", wall);
    put("upload_cpu_s", cpu, 4);
    put("vmhwm_kib", std::to_string(vmHwmKiB()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const Args args(argc, argv);
    return guardedMain("vf-bench-upload-engine", [&] { return run(args); });
}
