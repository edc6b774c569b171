// Detection of a modem on one port: every outcome against the simulator's
// modem model on a virtual clock; a port another line holds, through the
// real driver to a simulated modem on a pseudo-terminal.
#include "modem/probe.h"
#include "support/model_driver.h"
#include "support/recording_report.h"
#include "support/sim_ports.h"
#include "support/test_program.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <ostream>

namespace test_probe {

using namespace vf;

namespace {

// Missing leaves COM2 with no modem model attached, so the probe's open fails; Sim attaches one
// that behaves as the row says.
enum class Port { Missing, Sim };

// One probe of COM2 and all it should leave behind. kind and atgm take effect only with Port::Sim,
// so the Missing row's values for them are mere fillers, and atgm matters only to the boot loader
// rows. log is compared whole, so an extra, missing or reordered line fails the row.
struct ProbeCase {
    const char *name;
    Port port;
    sim::Kind kind;
    sim::AtgmReply atgm;        // boot loader's answer to ATGM
    QStringList log;            // for COM2
    const char *row;            // nullptr: row not written
    bool present, identified, corrupt;
    int found;
    ProbeOutcome outcome;
};

void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.name; }

class ProbeOutcomes : public ::testing::TestWithParam<ProbeCase> {};

// Each row gets its own clock, line, state and report, so what is checked comes from a single
// probe and no row depends on another.
TEST_P(ProbeOutcomes, Row)
{
    const ProbeCase &c = GetParam();
    test::ScopedTempCwd cwd;
    test::VirtualClock clock;
    auto device = std::make_unique<test::ModelDriver>(clock);
    device->setAnswerDelay(10);
    // The model has to be set up before the device is moved into the rig, which owns it from then
    // on.
    if (c.port == Port::Sim) {
        sim::Behaviour b;
        b.kind = c.kind;
        b.atgmReply = c.atgm;
        device->attach(2, b);
    }
    test::LineRig rig(clock, std::move(device));
    SerialLine &line = rig.line;
    line.setPortMap(test::ModelDriver::portMap());
    line.recorder().setTracing(RecordState::Off, false);
    DiscoveryState state;
    test::RecordingReport ui;

    EXPECT_EQ(probePort(2, line, state, ui), c.outcome) << c.name;

    EXPECT_EQ(ui.log, c.log) << c.name;
    // A null row asserts that nothing was written for the port, which is not the same as an empty
    // text.
    if (c.row) {
        EXPECT_EQ(ui.rows[2], QString::fromLatin1(c.row)) << c.name;
    } else {
        EXPECT_FALSE(ui.rowWritten[2]) << c.name;
    }
    EXPECT_EQ(state.portPresent[2], c.present) << c.name;
    EXPECT_EQ(state.portIdentified[2], c.identified) << c.name;
    EXPECT_EQ(state.portCodeCorrupt[2], c.corrupt) << c.name;
    EXPECT_EQ(state.modemsFound, c.found) << c.name;
    EXPECT_EQ(ui.identified, c.identified ? std::vector<int>{2} : std::vector<int>{}) << c.name;
    // The port number is recorded whatever the outcome, even when the open fails.
    EXPECT_EQ(state.probePortNumber, 2);
    // The caller hands on, then closes what the probe opened.
    EXPECT_EQ(line.isOpen(), c.port == Port::Sim) << c.name;
    EXPECT_EQ(ui.explanations[2].isEmpty(), c.port == Port::Sim) << c.name << ": a failed open is explained";
}

using K = sim::Kind;
using G = sim::AtgmReply;
// A corrupt modem still counts as found: with G::Corrupt the row expects present, identified and
// corrupt all true, modemsFound 1 and two log lines. With G::Silence the same boot loader logs
// only the reset line, is not counted and leaves its row unwritten.
const ProbeCase kProbeCases[] = {
    {"cannot open", Port::Missing, K::Silent, G::Starting, {}, "No modem found!", false, false, false, 0,
     ProbeOutcome::CannotOpen},
    {"nothing answers", Port::Sim, K::Silent, G::Starting, {"No device present on COM2."}, "No modem found!",
     false, false, false, 0, ProbeOutcome::NoAnswer},
    {"foreign device", Port::Sim, K::Foreign, G::Starting, {"Device Present on COM2."},
     "Not a Tarrowline Vintrelle modem", false, false, false, 0, ProbeOutcome::NotOfTheFamily},
    {"modem in command mode", Port::Sim, K::CommandMode, G::Starting, {"Device Present on COM2."},
     "Tarrowline Vintrelle modem found!", true, true, false, 1, ProbeOutcome::ModemFound},
    {"boot loader, code starts", Port::Sim, K::BootLoader, G::Starting,
     {"Modem on COM2 in flash mode... resetting!"}, "Tarrowline Vintrelle modem found!", true, true, false, 1,
     ProbeOutcome::RestartedFromBootLoader},
    {"boot loader, code corrupt", Port::Sim, K::BootLoader, G::Corrupt,
     {"Modem on COM2 in flash mode... resetting!", "Modem code on COM2 is corrupt."},
     "Tarrowline Vintrelle modem found!", true, true, true, 1, ProbeOutcome::CodeCorrupt},
    {"boot loader, no answer to restart", Port::Sim, K::BootLoader, G::Silence,
     {"Modem on COM2 in flash mode... resetting!"}, nullptr, false, false, false, 0,
     ProbeOutcome::BootLoaderSilent},
};

INSTANTIATE_TEST_SUITE_P(Table, ProbeOutcomes, ::testing::ValuesIn(kProbeCases));

// Two separate lines compete for COM1. The holder must open it first, so that the probe's own open
// is the one refused.
TEST(Probe, PortHeldByAnotherLineIsNotTouched)
{
    test::ScopedTempCwd cwd;
    test::SimPorts ports;
    auto &modem = ports.add(1);
    test::LineRig holderRig;
    SerialLine &holder = holderRig.line;
    holder.recorder().setTracing(RecordState::Off, false);
    holder.setPortNumber(1);
    holder.openPort();

    test::LineRig rig;
    SerialLine &line = rig.line;
    line.recorder().setTracing(RecordState::Off, false);
    DiscoveryState state;
    test::RecordingReport ui;
    EXPECT_EQ(probePort(1, line, state, ui), ProbeOutcome::CannotOpen);
    EXPECT_EQ(ui.rows[1], "No modem found!");
    EXPECT_TRUE(ui.log.isEmpty());
    // The holder only opens the port and sends nothing, so a single byte at the modem would have
    // come from the refused probe.
    EXPECT_TRUE(modem.received().empty());
}

} // namespace

} // namespace test_probe
