// The shared option parser's two placements and its help columns; the
// servers' own table is tested in tests/host.
#include "base/optionparser.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Every case parses into a fresh Result, so what it holds cannot come from the case before.
struct Result {
    bool flag = false;
    QString value;
};

// A setter returns an empty string when it takes the value and the reason when it refuses it; the
// parser puts the option before the reason, as in "option --value: a bad value". The null in the
// flag's entry stands where the other one names its value.
const Option<Result> kTable[] = {
    {{"flag", 'f', nullptr, "a flag"},
     [](Result& r, const QString&) {
         r.flag = true;
         return QString();
     }},
    {{"value", 0, "V", "a value"},
     [](Result& r, const QString& v) {
         r.value = v;
         return v == QLatin1String("bad") ? QStringLiteral("a bad value") : QString();
     }},
};

// Splits at blanks and drops empty parts, so a case cannot hold an argument that is empty or has a
// blank in it.
QStringList args(const char* text) {
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

// With BeforeArguments the first argument ends the options: in "-f --value 2 a -f --value=x" the
// "a" stops the parser, so value stays 2 and the later options land in rest untouched.
TEST(OptionParser, WhereTheOptionsEnd) {
    const struct {
        const char* arguments;
        OptionsStand where;
        const char* rest;
        bool flag;
        const char* value;
    } cases[] = {
        {"a -f b --value=1 c", OptionsStand::Anywhere, "a b c", true, "1"},
        {"-f --value 2 a -f --value=x", OptionsStand::BeforeArguments, "a -f --value=x", true, "2"},
        {"-- -f a", OptionsStand::BeforeArguments, "-f a", false, ""},
        {"a -- -f", OptionsStand::Anywhere, "a -f", false, ""},
        {"- -f", OptionsStand::BeforeArguments, "- -f", false, ""},         // "-" is an argument
        {"--value -f a", OptionsStand::BeforeArguments, "a", false, "-f"},  // a value is a value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r;
        QStringList rest;
        EXPECT_EQ(parseOptions(kTable, args(c.arguments), r, &rest, c.where), QString());
        EXPECT_EQ(rest, args(c.rest));
        EXPECT_EQ(r.flag, c.flag);
        EXPECT_EQ(r.value, QString::fromUtf8(c.value));
    }
}

// Faults are reported in the order of the arguments: "--value=bad --nope" names the refused value
// and not the unknown option. Letters do not combine, so "-fv" is refused whole although -f is
// known.
TEST(OptionParser, TheFirstFaultIsOneLine) {
    const struct {
        const char* arguments;
        const char* error;
    } cases[] = {
        {"--nope -f", "unknown option --nope"},
        {"-fv", "unknown option -fv"},
        {"--flag=1", "option --flag takes no value"},
        {"--value", "option --value needs a value"},
        {"--value=bad --nope", "option --value: a bad value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r;
        QStringList rest;
        EXPECT_EQ(parseOptions(kTable, args(c.arguments), r, &rest, OptionsStand::BeforeArguments),
                  QString::fromUtf8(c.error));
    }
}

// The names' column is as wide as the longest names; a long text wraps
// beside it within 79 characters, an entry without a text has no trailing
// blanks.
TEST(OptionParser, HelpColumns) {
    // The longest name has 18 characters; with two blanks on either side the texts start at column
    // 22. That leaves 57 characters, room for 11 of the 20 words (54), so the long text takes two
    // lines and the whole help four.
    const QString text = helpColumns(
        {{QStringLiteral("short"), QStringLiteral("one")},
         {QStringLiteral("a much longer name"), QStringLiteral("word ").repeated(20).trimmed()},
         {QStringLiteral("bare"), QString()}});
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("  short               one"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  a much longer name  word word")));
    EXPECT_TRUE(lines[2].startsWith(QString(22, u' ') + QStringLiteral("word")));
    EXPECT_EQ(lines[3], QStringLiteral("  bare"));
    for (const QString& line : lines) EXPECT_LE(line.size(), 79);
}

}  // namespace
}  // namespace korvel
