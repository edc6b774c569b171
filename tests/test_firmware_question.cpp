// What the user flashes is checked before the modem is touched: a valid
// Intel HEX file goes out with no extra step, a broken one stops at a
// question box ("Send anyway" sends it byte for byte, "Cancel" sends
// nothing); and each modem's identification shows in its row's tooltip. The
// box is met as a user meets it: found on the screen and clicked. The window
// runs on modem models and a virtual clock (support/model_window.h).
#include "app/control/app_title.h"
#include "support/intel_hex_writer.h"
#include "support/model_window.h"
#include "support/sim_ports.h"
#include "support/test_helpers.h"
#include "support/test_program.h"
#include "support/user_input.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>

namespace test_firmware_question {

using namespace vf;

namespace {

std::string lines(std::initializer_list<std::string> records)
{
    std::string text;
    for (const std::string &r : records)
        text += r + "\r\n";
    return text;
}

std::string lowerCase(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const std::string kGoodRecord = test::hexRecord(0, 0x0010, "\x12\x34\xAB\xCD");
// The same record with its checksum one more than its bytes give.
std::string badChecksum(const std::string &record)
{
    const int right = std::stoi(record.substr(record.size() - 2), nullptr, 16);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", (right + 1) & 0xFF);
    return record.substr(0, record.size() - 2) + digits;
}
const std::string kEnd = test::hexRecord(1, 0, "");

// Valid: upper and lower case, one record whose line ends in LF only.
const std::string kValid = lines({test::hexRecord(0, 0, "\x01\x02"), kGoodRecord}) + "\n"
    + lowerCase(test::hexRecord(0, 0x0020, "\x12\x34\xAB\xCD")) + "\n" + kEnd + "\r\n\x1A";
// Line 2: a wrong checksum; line 4: an odd count of digits.
const std::string kBroken =
    lines({test::hexRecord(0, 0, "\x01\x02"), badChecksum(kGoodRecord), kGoodRecord, ":0400300", kEnd});
std::string lastByte(const std::string &record) { return record.substr(record.size() - 2); }
// What the question says of kBroken, its first line also what the log keeps.
QString brokenText(const QString &file)
{
    return file
        + QString::fromStdString(", line 2: checksum is " + lastByte(badChecksum(kGoodRecord))
                                 + ", the record's bytes give " + lastByte(kGoodRecord) + ".\n1 further problem.");
}

enum class Answer { NoQuestion, SendAnyway, Cancel };

struct QuestionCase {
    const char *name;
    std::string firmware;
    Answer answer;
    const char *file = "fw.hex";
};

void PrintTo(const QuestionCase &c, std::ostream *os) { *os << c.name; }

class FirmwareQuestionBoxTest : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(FirmwareQuestionBoxTest, ValidFilesGoOutAndBrokenOnesAskFirst)
{
    const QuestionCase &c = GetParam();
    test::ScopedTempCwd cwd;
    cwd.write(c.file, QByteArray::fromStdString(c.firmware));
    test::ModelWindow w;
    sim::Behaviour b;
    b.expectedFirmware = c.firmware;
    const sim::ModemModel &modem = w.driver.attach(1, b);
    w.questions.reset(); // the real box
    ASSERT_TRUE(w.discover());
    const qsizetype summaryLines = w.program.log().size();

    QString title, text, defaultButton;
    Qt::TextFormat format = Qt::AutoText;
    const char *button = c.answer == Answer::Cancel ? "Cancel" : "SendAnyway";
    test::WhenReady answer(
        [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
        [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            title = box->windowTitle();
            text = box->text();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            // How the box renders its text: a name like "<h1>BIG.hex" is a
            // name, never a heading.
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                format = label->textFormat();
            test::click(box->findChild<QPushButton *>(QString::fromLatin1(button)));
        });
    test::click(w.find<QPushButton>("flashButton"));
    ASSERT_TRUE(w.program.waitForLastLine("Complete!", 60000));
    const QStringList tail = w.program.log().mid(summaryLines);

    EXPECT_EQ(answer.fired(), c.answer != Answer::NoQuestion);
    if (c.answer != Answer::NoQuestion) {
        EXPECT_EQ(title, applicationTitle());
        EXPECT_EQ(text, brokenText(c.file));
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(defaultButton, "Cancel");
    }
    if (c.answer == Answer::Cancel) {
        // Nothing sent, the modem never asked into its boot loader; the log
        // says why, as the question did.
        EXPECT_EQ(tail, (QStringList{"Nothing sent: " + brokenText(c.file).section('\n', 0, 0), "Complete!"}));
        EXPECT_FALSE(test::receivedCommand(modem, "ATGBOOT5"));
        EXPECT_TRUE(modem.firmware().empty());
    } else {
        // The file went out byte for byte, as the far end received it.
        EXPECT_TRUE(tail.contains("Flash file upload sent successfully!")) << tail.join("|").toStdString();
        EXPECT_EQ(modem.firmware(), c.firmware);
        EXPECT_EQ(modem.flashCount(), 1);
    }
    EXPECT_TRUE(w.boxes.texts().isEmpty()) << w.boxes.texts().join("|").toStdString();
}

const QuestionCase kQuestionCases[] = {
    {"valid file: no question", kValid, Answer::NoQuestion},
    {"broken file: Send anyway", kBroken, Answer::SendAnyway},
    {"broken file: Cancel", kBroken, Answer::Cancel},
    {"broken file named as markup: Cancel", kBroken, Answer::Cancel, "<h1>BIG.hex"},
};

INSTANTIATE_TEST_SUITE_P(Window, FirmwareQuestionBoxTest, ::testing::ValuesIn(kQuestionCases),
                         [](const auto &info) { return std::to_string(info.index); });

// --- which modem is there ---------------------------------------------------

TEST(ModemIdentification, EachRowsTooltipNamesTheModemBelowItsDevice)
{
    test::ModelWindow w;
    sim::Behaviour first;
    first.identification = "Tarrowline Vintrelle 33.6 Data/Fax V1.07";
    w.driver.attach(1, first);
    sim::Behaviour third;
    third.identification = "Tarrowline Vintrelle 56K\x07 V2.00 \t"; // a control character is not shown
    w.driver.attach(3, third);
    w.driver.attach(4, test::behaviourOf(sim::Kind::Foreign));
    ASSERT_TRUE(w.discover());

    const auto tip = [&w](int n) {
        return w.find<QLineEdit>(QStringLiteral("portRow%1").arg(n).toLatin1().constData())->toolTip();
    };
    const auto device = [](int n) {
        return QStringLiteral("COM%1 is %2").arg(n).arg(QString::fromStdString(test::ModelDriver::deviceFor(n)));
    };
    EXPECT_EQ(tip(1), device(1) + "\nTarrowline Vintrelle 33.6 Data/Fax V1.07");
    EXPECT_EQ(tip(3), device(3) + "\nTarrowline Vintrelle 56K V2.00");
    EXPECT_EQ(tip(4), device(4)); // another maker's modem is not named
    EXPECT_TRUE(tip(2).startsWith(device(2) + "\n")); // the missing port's explanation, no modem
    EXPECT_TRUE(w.program.panel().identification(2).isEmpty());
    // The rows and the log are as without the identification.
    EXPECT_EQ(w.find<QLineEdit>("portRow1")->text(), "Tarrowline Vintrelle modem found!");
}

} // namespace

} // namespace test_firmware_question
