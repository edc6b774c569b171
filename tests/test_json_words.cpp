// The words --json writes where a field takes one of a fixed set of values:
// one style (snake_case) for every value of every field; the words a
// program reads back (a rack its runs' modem_state, --history the record's
// result, a rack's run its front end) each name one value; and the README's
// table and the manual page list exactly the words the program writes,
// field by field.
#include "app/cli/json_words.h"
#include "app/cli/modem_state_text.h"
#include "app/control/flash_record.h"
#include "app/control/run_result.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace test_json_words {

using namespace vf;
using namespace vf::cli;

namespace {

// Each field with the words it takes (a field that takes other words in
// other objects appears once for each).
using Vocabulary = std::set<std::pair<std::string, std::set<std::string>>>;

const QRegularExpression kSnakeCase("^[a-z][a-z0-9]*(_[a-z0-9]+)*$");

Vocabulary programVocabulary()
{
    Vocabulary v;
    for (const JsonField &f : jsonVocabulary())
        v.insert({f.field, std::set<std::string>(f.words.begin(), f.words.end())});
    return v;
}

QString sourceFile(const char *path)
{
    QFile file(QStringLiteral(VF_SOURCE_DIR "/") + path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return QString::fromUtf8(file.readAll());
}

// The part of `text` from the line `start` to the first line after it that
// starts with `next`.
QString section(const QString &text, const QString &start, const QString &next)
{
    const qsizetype from = text.indexOf(start);
    EXPECT_GE(from, 0) << start.toStdString();
    const qsizetype to = text.indexOf(QLatin1Char('\n') + next, from + start.size());
    return text.mid(from, to < 0 ? -1 : to - from);
}

std::set<std::string> matches(const QRegularExpression &pattern, const QString &text, bool snakeCaseOnly)
{
    std::set<std::string> found;
    for (const QRegularExpressionMatch &m : pattern.globalMatch(text)) {
        if (!snakeCaseOnly || kSnakeCase.match(m.captured(1)).hasMatch())
            found.insert(m.captured(1).toStdString());
    }
    return found;
}

// The README's table: "| `field`, `field` | where | `word` (what it means), ... |".
Vocabulary readmeVocabulary()
{
    const QRegularExpression code("`([^`]+)`");
    Vocabulary v;
    const QString table = section(sourceFile("README.md"), "### The words of `--json`", "#");
    for (const QString &line : table.split(QLatin1Char('\n'))) {
        const QStringList cells = line.split(QLatin1Char('|'));
        if (!line.startsWith("| `") || cells.size() != 5)
            continue;
        const std::set<std::string> words = matches(code, cells[3], true);
        for (const std::string &field : matches(code, cells[1], false))
            v.insert({field, words});
    }
    return v;
}

// The manual page's section: ".TP", then ".B field" or ".BR field ", " field",
// then the text, in which the words are bold.
Vocabulary manualPageVocabulary()
{
    const QRegularExpression bold(R"(\\fB([^\\]+)\\fR)");
    Vocabulary v;
    const QString text = section(sourceFile("packaging/man/vintrelle-flash.extra"), "[JSON VALUES]", "[");
    const QStringList entries = text.split("\n.TP\n");
    for (qsizetype k = 1; k < entries.size(); ++k) {
        const qsizetype end = entries[k].indexOf(QLatin1Char('\n'));
        QString tag = entries[k].left(end);
        tag.remove(QRegularExpression(R"(^\.BR? |"[^"]*")"));
        const std::set<std::string> words = matches(bold, entries[k].mid(end), true);
        for (const QString &field : tag.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            v.insert({field.toStdString(), words});
    }
    return v;
}

// Every value of `table` is named by its own word alone.
template <class Value, size_t N>
void expectEachWordReadsBack(const JsonWord<Value> (&table)[N], const char *field)
{
    for (const JsonWord<Value> &row : table) {
        const std::optional<Value> read = valueOfJsonWord(table, row.word);
        EXPECT_TRUE(read && *read == row.value) << field << ": " << row.word;
    }
}

} // namespace

TEST(JsonWords, OneStyleForEveryValueAndEachWordReadBackNamesOneValue)
{
    for (const JsonField &f : jsonVocabulary()) {
        EXPECT_FALSE(f.words.empty()) << f.field;
        for (const std::string &word : f.words)
            EXPECT_TRUE(kSnakeCase.match(QString::fromStdString(word)).hasMatch()) << f.field << ": " << word;
    }
    expectEachWordReadsBack(kModemStateWords, "modem_state");
    expectEachWordReadsBack(kRunResultWords, "result");
    expectEachWordReadsBack(kFrontEndWords, "front_end");
    expectEachWordReadsBack(kVerdictWords, "verdict");
    expectEachWordReadsBack(kRestartWords, "restart");
}

TEST(JsonWords, TheReadmeAndTheManualPageListTheWordsTheProgramWrites)
{
    const Vocabulary program = programVocabulary();
    EXPECT_EQ(readmeVocabulary(), program);
    EXPECT_EQ(manualPageVocabulary(), program);
}

} // namespace test_json_words
