// The flashing station as the real program: kernel notifications of the
// simulator's adapters coming and going (its links, bare nodes and by-id
// folder made as udev makes them), a run per plug-in as a process of its
// own, and Ctrl-C while a run is under way, each checked at the simulated
// modems, in the summary, the flash record and the exit status.
#include "app/control/exit_codes.h"
#include "sim/sim_rack.h"
#include "support/flash_program.h"
#include "support/intel_hex_writer.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace test_station_process {

using namespace vf;
using vf::sim::RackSlot;
using vf::sim::SimRack;

namespace {

TEST(StationProcess, FlashesEachModemPluggedInAndCtrlCEndsTheRunUnderWay)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = QByteArray::fromStdString(test::intelHexImage(6000, "\r\n", 41));
    cwd.write("fw.hex", firmware);
    const std::string image = firmware.toStdString();
    const QString root = cwd.path() + "/machine";
    SimRack rack(root.toStdString() + "/dev/serial/by-id");
    RackSlot family;
    family.behaviour.lineSpeed = 19200;
    family.behaviour.expectedFirmware = image;
    rack.plug(1, family);
    RackSlot foreign;
    foreign.behaviour.kind = sim::Kind::Foreign;
    rack.plug(3, foreign);

    const QString record = cwd.path() + "/flashes.jsonl";
    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VINTRELLE_SERIAL_ROOT", root);
    for (int n = 1; n <= 4; ++n)
        env.remove(QString("VINTRELLE_COM%1").arg(n));
    proc.setProcessEnvironment(env);
    proc.setProgram(test::flashProgram());
    proc.setArguments({"--watch", "--json", "--speed", "19200", "--file", "fw.hex", "--record", record});
    proc.setWorkingDirectory(cwd.path());
    proc.start();
    QByteArray out;
    const auto read = [&] { out += proc.readAllStandardOutput(); };

    // Once the first modem has its file: a second plugged in as a bare node
    // whose link follows 200 ms later.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        read();
        return rack.at(1)->firmware().size() == image.size();
    }, 30000)) << out.toStdString();
    RackSlot late = family;
    late.lateLinkMs = 200;
    rack.plug(2, late);
    QTimer::singleShot(late.lateLinkMs, [&rack] { rack.addLateLink(2); });
    sim::SimModem &second = *rack.at(2);
    // Ctrl-C once the first two runs have ended and the third's file is on
    // its way.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        read();
        return out.count(R"("event":"result")") == 2 && second.firmware().size() > 500;
    }, 30000)) << out.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(proc.processId()), SIGINT), 0);
    ASSERT_TRUE(proc.waitForFinished(20000));
    read();

    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), cli::exitNumber(cli::interruptedExitCode(SIGINT))) << out.toStdString();
    // At the modems: the first flashed whole and restarted; the second left
    // in its boot loader with part of the file (a restart now would be one
    // more line of firmware to it); the foreign one untouched.
    EXPECT_EQ(rack.at(1)->firmware(), image);
    EXPECT_TRUE(test::receivedCommand(*rack.at(1), "ATGM"));
    EXPECT_GT(second.firmware().size(), 500u);
    EXPECT_LT(second.firmware().size(), image.size());
    EXPECT_FALSE(test::receivedCommand(second, "ATGM"));
    EXPECT_FALSE(test::receivedCommand(*rack.at(3), "ATGBOOT5"));

    // The station's words: each adapter plugged in once, under its by-id
    // name (the bare node and its late link are one port), a result each,
    // the summary of the session.
    std::map<QString, int> plugged;
    QJsonObject summary;
    int results = 0;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(o.isEmpty()) << line.toStdString();
        if (o.value("event") == "plugged")
            ++plugged[o.value("port").toString()];
        results += o.value("event") == "result" ? 1 : 0;
        if (o.value("event") == "summary")
            summary = o;
    }
    const QString names[] = {QString::fromStdString(SimRack::byIdName(1)), QString::fromStdString(SimRack::byIdName(2)),
                             QString::fromStdString(SimRack::byIdName(3))};
    EXPECT_EQ(plugged, (std::map<QString, int>{{names[0], 1}, {names[1], 1}, {names[2], 1}})) << out.toStdString();
    EXPECT_EQ(results, 3);
    EXPECT_EQ(summary.value("exit_code").toInt(), cli::exitNumber(cli::interruptedExitCode(SIGINT)));
    EXPECT_EQ(summary.value("count").toString(), "1 flashed, 0 failed, 0 running, 1 not this family, 1 interrupted");
    std::map<QString, QString> rows;
    for (const QJsonValue &row : summary.value("ports").toArray())
        rows[row.toObject().value("port").toString()] = row.toObject().value("text").toString();
    EXPECT_EQ(rows, (std::map<QString, QString>{
                        {names[0], "flashed"},
                        {names[1], "interrupted during the upload: left in its boot loader with part of the firmware"},
                        {names[2], "not this family"}}));
    for (const QString &name : names)
        EXPECT_TRUE(test::nonEmptyFile(cwd.path() + "/" + name + "/APD.TRC")) << name.toStdString();

    // On record as the station's, each modem it touched.
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::map<QString, QString> recorded; // port -> result
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(r.value("front_end"), "station");
        recorded[r.value("port").toString()] = r.value("result").toString();
    }
    EXPECT_EQ(recorded, (std::map<QString, QString>{{names[0], "flashed"},
                                                    {names[1], "interrupted_in_boot_loader"}}));
}

} // namespace

} // namespace test_station_process
