// The flash-mode dialogue against the simulator's boot loader (its modem
// model on a virtual clock), through the real line: each operation's
// outcomes as one table.
#include "modem/flash_dialogue.h"
#include "support/model_driver.h"
#include "support/recording_report.h"
#include "support/sim_ports.h"
#include "support/test_program.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

namespace test_flash_dialogue {

using namespace vf;
using sim::AtgmReply;
using sim::Gboot5Reply;
using sim::ProgHexReply;
using sim::Verdict;

namespace {

// The operations in the order the dialogue runs them. A case names the last one it wants, and
// those before it run first: Verdict means Enter, then Program, then the wait for the verdict.
enum class Step { Enter, Program, Verdict };

// One row of the table. The rows fill these fields by position, so a field put in the middle
// shifts the values of each row below.
struct DialogueCase {
    const char *name;
    // Applied to a default Behaviour before the modem is attached, so a row sets just what differs
    // from the default.
    std::function<void(sim::Behaviour &)> modem; // how the modem behaves
    bool corrupt;        // portCodeCorrupt of the selected port
    Step upTo;           // run the operations up to this one
    // Compared for Enter and Program rows only. A Verdict row is judged by its log, row text, line
    // state and commands.
    bool lastResult;     // result of the last operation with one
    QStringList log;
    // nullptr demands that row 2 was never written, which is stricter than finding it empty.
    const char *row;     // row 2 afterwards (nullptr: untouched)
    bool open;           // line open afterwards
    // The whole list in order: one command too many fails the case as surely as a missing one, and
    // {} means that nothing at all may be sent.
    std::vector<std::string> commands; // what the modem received
};

// GoogleTest finds this by the argument's namespace and prints the name of a failing case instead
// of its raw bytes.
void PrintTo(const DialogueCase &c, std::ostream *os) { *os << c.name; }

class FlashDialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(FlashDialogue, Outcome)
{
    const DialogueCase &c = GetParam();
    test::ScopedTempCwd cwd;
    test::VirtualClock clock;
    auto device = std::make_unique<test::ModelDriver>(clock);
    device->setAnswerDelay(10);
    sim::Behaviour b;
    c.modem(b);
    // Taken while device still owns the driver: the pointer is null once it has been moved into
    // the rig, and the model is needed to the end for its mode and its commands.
    const sim::ModemModel &modem = device->attach(2, b);
    test::LineRig rig(clock, std::move(device));
    SerialLine &line = rig.line;
    line.setPortMap(test::ModelDriver::portMap());
    line.recorder().setTracing(RecordState::Off, false);
    DiscoveryState state;
    // The same 2 as in attach() above, in rows[2] below and in the "COM2" of the expected log
    // lines; they have to change together.
    state.selectedPort = 2;
    state.portCodeCorrupt[2] = c.corrupt;
    test::RecordingReport ui;

    bool result = bringIntoBootLoader(line, state, ui) == FlashModeResult::BootLoader;
    // Each operation runs only if the one before succeeded. With ATGBOOT5 refused, result is false
    // here, AT{A} is never announced, and the commands stay at {"ATGBOOT5"}.
    if (result && c.upTo != Step::Enter) {
        result = announceFirmware(line, state, ui) == AnnounceReply::ProgHex;
        if (result && c.upTo == Step::Verdict) {
            // Let the boot loader give its verdict before the wait begins:
            // it must still be found, at once.
            ASSERT_TRUE(clock.runUntil([&] { return modem.mode() != sim::Mode::Firmware; }, 60000));
            // No firmware is uploaded in between: the modem model leaves its firmware mode on
            // virtual time alone. What this call came to is read from the log and the commands.
            awaitFlashVerdict(line, state, ui);
        }
    }
    // In a Verdict row, result still holds the answer to the announcement. Had an earlier step
    // failed there, the missing log lines and the missing ATGM would show it.
    if (c.upTo != Step::Verdict) {
        EXPECT_EQ(result, c.lastResult) << c.name;
    }
    EXPECT_EQ(ui.log, c.log) << c.name;
    if (c.row) {
        EXPECT_EQ(ui.rows[2], QString::fromLatin1(c.row)) << c.name;
    } else {
        EXPECT_FALSE(ui.rowWritten[2]) << c.name;
    }
    EXPECT_EQ(line.isOpen(), c.open) << c.name;
    EXPECT_EQ(modem.commands(), c.commands) << c.name;
}

// Changes nothing: the modem keeps the default Behaviour.
const auto healthy = [](sim::Behaviour &) {};

// The differences between neighbouring rows matter. Refusal and silence after ATGBOOT5 end alike,
// with the line closed; after AT{A} they log different lines, the line stays open, and only
// silence writes row 2. Each Verdict row ends with ATGM, even where no verdict came. In the "known
// corrupt" row the flag is what the program believes and the kind is what the modem is, so both
// are set.
const DialogueCase kCases[] = {
    {"boot loader entered", healthy, false, Step::Enter, true, {"Entering FLASH mode on COM2."}, nullptr, true,
     {"ATGBOOT5"}},
    {"ATGBOOT5 refused", [](sim::Behaviour &b) { b.gboot5Reply = Gboot5Reply::Error; }, false, Step::Enter, false,
     {"Modem does not support FLASH capability!"}, nullptr, false, {"ATGBOOT5"}},
    {"ATGBOOT5 unanswered", [](sim::Behaviour &b) { b.gboot5Reply = Gboot5Reply::Silence; }, false, Step::Enter,
     false, {"Modem does not support FLASH capability!"}, nullptr, false, {"ATGBOOT5"}},
    {"known corrupt: nothing sent", [](sim::Behaviour &b) { b.kind = sim::Kind::BootLoader; }, true, Step::Enter,
     true, {"Entering FLASH mode on COM2."}, nullptr, true, {}},
    {"ready for the file", healthy, false, Step::Program, true,
     {"Entering FLASH mode on COM2.", "Programming FLASHROM on COM2."}, nullptr, true, {"ATGBOOT5", "AT{A}"}},
    // The boot loader still has the modem: the line stays open for its restart.
    {"AT{A} refused", [](sim::Behaviour &b) { b.progHexReply = ProgHexReply::Error; }, false, Step::Program, false,
     {"Entering FLASH mode on COM2.", "Modem does not support FLASH capability!"}, nullptr, true,
     {"ATGBOOT5", "AT{A}"}},
    {"AT{A} unanswered", [](sim::Behaviour &b) { b.progHexReply = ProgHexReply::Silence; }, false, Step::Program,
     false, {"Entering FLASH mode on COM2.", "Modem not responding -- aborting!"}, "No modem found!", true,
     {"ATGBOOT5", "AT{A}"}},
    {"success, code starts", [](sim::Behaviour &b) { b.verdict = Verdict::Success; }, false, Step::Verdict, true,
     {"Entering FLASH mode on COM2.", "Programming FLASHROM on COM2.", "Checking modem integrity...",
      "Modem responded correctly -- starting modem code!"},
     nullptr, true, {"ATGBOOT5", "AT{A}", "ATGM"}},
    {"no RX data timeout", [](sim::Behaviour &b) { b.verdict = Verdict::NoRxTimeout; }, false, Step::Verdict, true,
     {"Entering FLASH mode on COM2.", "Programming FLASHROM on COM2.", "Checking modem integrity...",
      "Flash programming was not successful.", "Modem responded correctly -- starting modem code!"},
     nullptr, true, {"ATGBOOT5", "AT{A}", "ATGM"}},
    {"no verdict", [](sim::Behaviour &b) { b.verdict = Verdict::None; }, false, Step::Verdict, true,
     {"Entering FLASH mode on COM2.", "Programming FLASHROM on COM2.", "Checking modem integrity...",
      "Modem did not respond positively within 10 seconds after flash",
      "Modem responded correctly -- starting modem code!"},
     nullptr, true, {"ATGBOOT5", "AT{A}", "ATGM"}},
    {"restart: command mode", [](sim::Behaviour &b) { b.verdict = Verdict::Success; b.finalAtgmReply = AtgmReply::Ok; },
     false, Step::Verdict, true,
     {"Entering FLASH mode on COM2.", "Programming FLASHROM on COM2.", "Checking modem integrity...",
      "Modem is in command mode.  Try flashing again with a lower port speed!"},
     nullptr, true, {"ATGBOOT5", "AT{A}", "ATGM"}},
    {"restart: corrupt", [](sim::Behaviour &b) { b.verdict = Verdict::Success; b.finalAtgmReply = AtgmReply::Corrupt; },
     false, Step::Verdict, true,
     {"Entering FLASH mode on COM2.", "Programming FLASHROM on COM2.", "Checking modem integrity...",
      "Modem code is corrupt.  Try flashing again with a lower port speed!"},
     nullptr, true, {"ATGBOOT5", "AT{A}", "ATGM"}},
    {"restart: silence", [](sim::Behaviour &b) { b.verdict = Verdict::Success; b.finalAtgmReply = AtgmReply::Silence; },
     false, Step::Verdict, true,
     {"Entering FLASH mode on COM2.", "Programming FLASHROM on COM2.", "Checking modem integrity...",
      "Modem is not responding.  Try flashing again with a lower port speed!"},
     nullptr, true, {"ATGBOOT5", "AT{A}", "ATGM"}},
};

// With no name generator the cases are numbered from 0, so "known corrupt" runs as
// Table/FlashDialogue.Outcome/3, and a row inserted above it changes that number.
INSTANTIATE_TEST_SUITE_P(Table, FlashDialogue, ::testing::ValuesIn(kCases));

// The failure before any dialogue: with no port to talk to, the abort is the only line logged and
// the line is left closed.
TEST(FlashDialogueOpen, PortThatCannotBeOpenedOnlyLogsTheAbort)
{
    test::ScopedTempCwd cwd;
    test::SimPorts ports; // COM3 points nowhere
    test::LineRig rig;
    SerialLine &line = rig.line;
    line.recorder().setTracing(RecordState::Off, false);
    DiscoveryState state;
    test::RecordingReport ui;
    // Port 3 has a number but no device behind it, while 0 is below the first COM number; both
    // must end the same way.
    for (uint8_t port : {uint8_t(3), uint8_t(0)}) {
        // The report is shared by both passes; without this the second would find two abort lines
        // and fail the exact comparison.
        ui.log.clear();
        state.selectedPort = port;
        EXPECT_NE(bringIntoBootLoader(line, state, ui), FlashModeResult::BootLoader);
        // Equality also rules out "Entering FLASH mode on COM3.", which must not be announced for
        // a port that did not open.
        EXPECT_EQ(ui.log, QStringList{"Could not open COM port -- aborting!"});
        EXPECT_FALSE(line.isOpen());
    }
}

} // namespace

} // namespace test_flash_dialogue
