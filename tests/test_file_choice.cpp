// The firmware file the user names is the file the modem receives: typed
// with real key events, picked from the list with the mouse, chosen with
// Browse, or preselected by the scan; look-alike names, names that are not
// valid text, and a file cut short while it goes out. Checked at the far end:
// which bytes the modem took in. The window runs on modem models and a
// virtual clock (support/model_window.h).
#include "support/model_window.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/user_input.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace test_file_choice {

using namespace vf;

namespace {

struct FirmwareFile {
    QByteArray name; // the name's bytes, not necessarily valid text
    int size;
};

struct ChoiceCase {
    const char *name;
    std::vector<FirmwareFile> files; // the first one is the newest, so the scan preselects it
    // What the user does with the file box (the window shows discovery's end).
    std::function<bool(test::Window &w, const QString &dir)> choose;
    std::optional<QByteArray> sent; // the file that must arrive; none: "Flash file does not exist!"
};

void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << c.name; }

QComboBox *fileBox(test::Window &w) { return w.find<QComboBox>("fileBox"); }

auto typed(const char *text)
{
    return [text](test::Window &w, const QString &) { return test::typeInto(fileBox(w), QString::fromLatin1(text)); };
}

auto picked(QByteArray name)
{
    return [name](test::Window &w, const QString &) {
        return test::pickFromList(fileBox(w), QString::fromLocal8Bit(name));
    };
}

auto browsedTo(const char *name)
{
    return [name](test::Window &w, const QString &dir) {
        w.picker.queueAnswer(dir + "/" + QString::fromLatin1(name));
        test::click(w.find<QPushButton>("browseButton"));
        return w.picker.calls() == 1;
    };
}

const auto leftAsScanned = [](test::Window &, const QString &) { return true; };

// The list opened with a click on the arrow and confirmed with Return, no
// item moved to: the box keeps the file it showed.
const auto listOpenedAndConfirmed = [](test::Window &w, const QString &) {
    const QString shown = fileBox(w)->currentText();
    return test::openListWithMouse(fileBox(w)) && test::confirmList(fileBox(w))
        && fileBox(w)->currentText() == shown;
};

// The same after Start Over has scanned the folder again.
const auto afterStartOverListOpenedAndConfirmed = [](test::Window &w, const QString &dir) {
    test::click(w.find<QPushButton>("startOverButton"));
    return w.program.waitForRest() && w.find<QPushButton>("flashButton")->isEnabled()
        && listOpenedAndConfirmed(w, dir);
};

class FileChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Writes the files, each with its own content; all but the first get an
// older stamp. Returns each file's bytes by name.
std::map<QByteArray, QByteArray> writeFiles(const QString &dir, const std::vector<FirmwareFile> &files)
{
    std::map<QByteArray, QByteArray> contents;
    unsigned seed = 1;
    for (const FirmwareFile &f : files) {
        const QByteArray bytes = test::randomFirmware(f.size, seed++);
        const std::string path = QFile::encodeName(dir).toStdString() + "/" + f.name.toStdString();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fd);
        if (&f != &files.front()) {
            const struct utimbuf older {1600000000, 1600000000};
            EXPECT_EQ(::utime(path.c_str(), &older), 0);
        }
        contents[f.name] = bytes;
    }
    return contents;
}

TEST_P(FileChoice, TheModemReceivesTheNamedFile)
{
    const ChoiceCase &c = GetParam();
    test::ScopedTempCwd cwd;
    const auto contents = writeFiles(cwd.path(), c.files);
    test::ModelWindow w;
    const sim::ModemModel &modem = w.driver.attach(1);
    ASSERT_TRUE(w.discover());

    ASSERT_TRUE(c.choose(w, cwd.path()));
    const int summaryLines = static_cast<int>(w.program.log().size()); // Start Over starts the log anew
    auto *flash = w.find<QPushButton>("flashButton");
    ASSERT_TRUE(flash->isEnabled());
    test::click(flash);
    ASSERT_TRUE(w.program.waitForLastLine("Complete!"));
    const QStringList tail = w.program.log().mid(summaryLines);
    if (c.sent) {
        EXPECT_TRUE(tail.contains("Flash file upload sent successfully!")) << tail.join("|").toStdString();
        EXPECT_EQ(modem.firmware(), contents.at(*c.sent).toStdString()) << modem.firmware().size() << " bytes";
    } else {
        EXPECT_EQ(tail, (QStringList{"Flash file does not exist!", "Complete!"}));
        EXPECT_FALSE(test::receivedCommand(modem, "ATGBOOT5"));
    }
    EXPECT_TRUE(w.boxes.texts().isEmpty()) << w.boxes.texts().join("|").toStdString();
}

const QByteArray kLatin1Name("caf\xE9.hex"); // é in Latin-1: not valid UTF-8

const ChoiceCase kChoices[] = {
    // Typing is not completed into a listed name.
    {"typed f beside firmware-2.hex", {{"firmware-3.hex", 900}, {"firmware-2.hex", 800}}, typed("f"), std::nullopt},
    {"typed fw.hex beside FW.HEX", {{"FW.HEX", 2000}, {"fw.hex", 5600}}, typed("fw.hex"), QByteArray("fw.hex")},
    {"picked fw.hex beside FW.HEX", {{"FW.HEX", 2000}, {"fw.hex", 5600}}, picked("fw.hex"), QByteArray("fw.hex")},
    {"picked FW.HEX beside fw.hex", {{"fw.hex", 5600}, {"FW.HEX", 2000}}, picked("FW.HEX"), QByteArray("FW.HEX")},
    {"typed fw.hex, list opened and closed",
     {{"FW.HEX", 2000}, {"fw.hex", 5600}},
     [](test::Window &w, const QString &dir) {
         if (!typed("fw.hex")(w, dir) || !test::openListWithKeys(fileBox(w)))
             return false;
         // The open list shows the named file, not its look-alike.
         if (fileBox(w)->view()->currentIndex().data().toString() != "fw.hex")
             return false;
         test::pressKey(Qt::Key_Escape);
         return QTest::qWaitFor([&] { return !fileBox(w)->view()->isVisible(); }, 30000)
                && fileBox(w)->currentText() == "fw.hex";
     },
     QByteArray("fw.hex")},
    // Several files differ from the typed name only in case: no guess.
    {"typed Fw.Hex beside fw.hex and FW.HEX", {{"FW.HEX", 2000}, {"fw.hex", 5600}}, typed("Fw.Hex"), std::nullopt},
    // One file that differs only in case is still found, as on DOS.
    {"typed FIRMWARE.HEX, one such file", {{"firmware.hex", 1500}}, typed("FIRMWARE.HEX"), QByteArray("firmware.hex")},
    {"typed *.HEX", {{"only.hex", 1200}}, typed("*.HEX"), QByteArray("only.hex")},
    // A folder of a look-alike name is no candidate for a typed name.
    {"typed FW.HEX beside the folder Fw.Hex", {{"fw.hex", 1500}},
     [](test::Window &w, const QString &dir) { return QDir(dir).mkdir("Fw.Hex") && typed("FW.HEX")(w, dir); },
     QByteArray("fw.hex")},
    // The newest file sorts last: the list must not open on the first.
    {"preselected, list opened and confirmed", {{"z-new.hex", 1500}, {"a-old.hex", 900}}, listOpenedAndConfirmed,
     QByteArray("z-new.hex")},
    {"preselected after Start Over, list opened and confirmed", {{"z-new.hex", 1500}, {"a-old.hex", 900}},
     afterStartOverListOpenedAndConfirmed, QByteArray("z-new.hex")},
    {"name not valid text, preselected", {{kLatin1Name, 1800}, {"other.hex", 700}}, leftAsScanned, kLatin1Name},
    {"name not valid text, picked", {{"other.hex", 700}, {kLatin1Name, 1800}}, picked(kLatin1Name), kLatin1Name},
    // On Linux ':' and '\' are characters of a name, not separators.
    {"browsed to old:new.hex", {{"new.hex", 700}, {"old:new.hex", 1600}}, browsedTo("old:new.hex"),
     QByteArray("old:new.hex")},
    {"browsed to a\\b.hex", {{"b.hex", 700}, {"a\\b.hex", 1600}}, browsedTo("a\\b.hex"), QByteArray("a\\b.hex")},
};

INSTANTIATE_TEST_SUITE_P(Table, FileChoice, ::testing::ValuesIn(kChoices),
                         [](const auto &info) { return std::to_string(info.index); });

// A file cut short while it goes out is a failed upload, never a sent one:
// the modem gets whole blocks of the file's start and no more. The modem
// runs on the program's clock, so the little the line still holds when the
// transfer fails has reached the modem long before the verdict wait ends,
// and the restart command never lands among firmware bytes.
TEST(FileCutShort, DuringTheUploadIsAReadFailure)
{
    test::ScopedTempCwd cwd;
    const QByteArray firmware = test::randomFirmware(60000, 5);
    const QString path = cwd.write("fw.hex", firmware);
    test::ModelWindow w;
    const sim::ModemModel &modem = w.driver.attach(1);
    ASSERT_TRUE(w.discover());

    // Half the file goes as soon as the first firmware byte has arrived.
    bool cut = false;
    w.driver.onEvent = [&](const test::FarEndEvent &e) {
        if (e.kind == test::FarEndEvent::Kind::Firmware && !cut)
            cut = ::truncate(QFile::encodeName(path).constData(), 30000) == 0;
    };
    test::click(w.find<QPushButton>("flashButton"));
    ASSERT_TRUE(w.program.waitForLastLine("Complete!", 40000));
    ASSERT_TRUE(cut);
    const QStringList log = w.program.log();
    EXPECT_TRUE(log.contains("Flash file upload did not complete successfully!")) << log.join("|").toStdString();
    EXPECT_FALSE(log.contains("Flash file upload sent successfully!"));
    const std::string arrived = modem.firmware();
    EXPECT_LT(arrived.size(), static_cast<size_t>(firmware.size()));
    EXPECT_EQ(arrived.size() % 8191, 0u) << arrived.size();
    EXPECT_EQ(arrived, firmware.left(static_cast<qsizetype>(arrived.size())).toStdString());
    EXPECT_TRUE(w.boxes.texts().isEmpty()) << w.boxes.texts().join("|").toStdString();
}

} // namespace

} // namespace test_file_choice
