// The scrambled form: Set_Code, Set_Str, the clean reading and the codes.
#include "dbfixture.h"

#include "base/codec.h"
#include "base/environment.h"
#include "base/failure.h"
#include "jetwire/jet4text.h"
#include "jetwire/scrambledform.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace korvel::test {
namespace {

class ScrambledFormTest : public DbTest {};

TEST_F(ScrambledFormTest, RoundTripForEveryKeyAndEveryByte) {
    // Every Windows-1251 character, plus a character with no byte (stored
    // as "?").
    QString all;
    for (int b = 0; b < 256; ++b) all.append(cp1251Char(static_cast<unsigned char>(b)));
    for (int k = 0; k <= 999; ++k) {
        env().KeyOffset = k;
        const QString stored = Set_Code(all);
        ASSERT_EQ(stored.size(), 4 * 256) << "K=" << k;
        ASSERT_EQ(Set_Str(stored), all) << "K=" << k;
        ASSERT_EQ(Set_Str(Set_Code(QStringLiteral("€"))), QStringLiteral("€"));
        ASSERT_EQ(Set_Str(Set_Code(QStringLiteral("中"))), QStringLiteral("?"));
    }
    EXPECT_TRUE(m_op.logLines().isEmpty());
}

// The reading of groups to codes on one path (the parameter), held against
// the reference (CodesPath::Portable), against what a scrambled text is by
// definition, and against Set_Str: on every path this CPU runs.
class CodesPathTest : public DbTest, public ::testing::WithParamInterface<db::CodesPath> {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (!db::cpuRunsCodesPath(GetParam())) GTEST_SKIP() << "this CPU does not run the path";
        m_before = db::codesPathInUse();
        db::useCodesPath(GetParam());  // for setStrIfClean
    }
    void TearDown() override {
        db::useCodesPath(m_before);
        DbTest::TearDown();
    }

    static qsizetype codesOf(db::CodesPath path, const QByteArray& stored, int key,
                             QByteArray* codes) {
        codes->fill('\0', stored.size() / 4);
        const qsizetype count = db::storedTextToCodes(
            path, reinterpret_cast<const unsigned char*>(stored.constData()),
            std::uint32_t(stored.size()), key, reinterpret_cast<unsigned char*>(codes->data()));
        if (count >= 0) codes->truncate(count);
        return count;
    }

    // Whether text is scrambled cleanly under key, read the plain way: whole
    // groups of ASCII digits, each less the key a code of 0..255.
    static bool cleanByDefinition(const QString& text, int key) {
        if (text.isEmpty() || text.size() % 4 != 0) return false;
        for (QChar c : text)
            if (c < u'0' || c > u'9') return false;
        for (qsizetype g = 0; g < text.size(); g += 4) {
            const int code = text.mid(g, 4).toInt() - key;
            if (code < 0 || code > 255) return false;
        }
        return true;
    }

    // Checks one scrambled text on the path under test, in each stored form
    // it has (plain UCS-2; compressed when every unit fits a byte).
    void check(const QString& text, int key) {
        SCOPED_TRACE(text.toStdString() + " key " + std::to_string(key));
        env().KeyOffset = key;
        const bool clean = cleanByDefinition(text, key);
        QList<QByteArray> forms{
            QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)};
        if (std::all_of(text.begin(), text.end(),
                        [](QChar c) { return c > u'\0' && c < u'\x100'; }))
            forms.append(QByteArray("\xFF\xFE") + text.toLatin1());
        for (const QByteArray& form : forms) {
            QByteArray reference;
            QByteArray codes;
            const qsizetype want = codesOf(db::CodesPath::Portable, form, key, &reference);
            ASSERT_EQ(want >= 0, clean) << form.toHex().toStdString();
            ASSERT_EQ(codesOf(GetParam(), form, key, &codes), want) << form.toHex().toStdString();
            if (want < 0) continue;
            ASSERT_EQ(codes, reference) << form.toHex().toStdString();
            // The codes are the text's: scrambled again, they give it back.
            EXPECT_EQ(Set_Code(decodeCp1251(codes), key),
                      db::decodeJet4Text(reinterpret_cast<const unsigned char*>(form.data()),
                                         int(form.size())));
        }
        // The server's clean reading answers for the same texts (and the
        // empty one), as Set_Str reads them, and leaves the others to it.
        m_op.clear();
        QString plain = QStringLiteral("untouched");
        const bool read = setStrIfClean(text, &plain);
        ASSERT_EQ(read, clean || text.isEmpty());
        if (!read) {
            EXPECT_EQ(plain, QStringLiteral("untouched"));
            return;
        }
        const QString reference = Set_Str(text);
        EXPECT_EQ(plain, reference);
        EXPECT_EQ(plain.isNull(), reference.isNull());
        EXPECT_TRUE(m_op.logLines().isEmpty());
    }

    db::CodesPath m_before = db::CodesPath::Portable;
};

// Every length up to past the widest block (32 groups, 128 characters) and
// around each block boundary, with one flaw of each kind in each group.
TEST_P(CodesPathTest, AFlawAnywhereInEveryLength) {
    // Units that are no digit, or look like one in their low byte (U+0130,
    // U+FF30) or as a number ('٣', '０').
    const char16_t notDigits[] = {u'/', u':', u' ', u'-', u'٣', u'０', 0x130, 0xFF30, 0xB0, 0};
    std::vector<int> lengths;  // in groups
    for (int n = 1; n <= 34; ++n) lengths.push_back(n);
    for (int n : {47, 48, 49, 63, 64, 65, 96, 97}) lengths.push_back(n);
    for (int key : {0, 313, 999, 9744}) {
        for (int groups : lengths) {
            QString text;
            for (int g = 0; g < groups; ++g)
                text += QString::number(key + (g * 97 + groups) % 256).rightJustified(4, u'0');
            check(text, key);
            if (HasFatalFailure()) return;
            for (int g = 0; g < groups; ++g) {
                QStringList flawed;
                for (int d = 0; d < 4; ++d) {
                    QString t = text;
                    t[4 * g + d] = QChar(notDigits[(g + d) % std::size(notDigits)]);
                    flawed << t;
                }
                for (int value : {key + 256, key - 1}) {  // codes 256 and -1
                    if (value < 0 || value > 9999) continue;
                    flawed << QString(text).replace(4 * g, 4,
                                                    QString::number(value).rightJustified(4, u'0'));
                }
                for (const QString& t : flawed) {
                    check(t, key);
                    if (HasFatalFailure()) return;
                }
            }
            check(text.chopped(1), key);  // not whole groups
            check(text + u'0', key);
        }
    }
}

// Texts at random: up to 80 groups, mostly clean, some with one flaw.
TEST_P(CodesPathTest, RandomTextsAgreeWithTheReference) {
    const char16_t units[] = {u'0', u'1', u'3', u'9',  u'/',   u':',  u' ',
                              u'٣', 0xB0, 0xFF, 0x130, 0xFF30, 0xFF39};
    quint32 seed = 11;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int key : {0, 313, 999}) {
        for (int round = 0; round < 3000; ++round) {
            const int groups = int(next() % 81);
            QString text;
            for (int g = 0; g < groups; ++g)
                text += QString::number(key + int(next() % 256)).rightJustified(4, u'0');
            if (groups > 0 && next() % 2 == 0) {
                const qsizetype at = qsizetype(next() % std::uint32_t(text.size()));
                text[at] = QChar(units[next() % std::size(units)]);
            }
            if (next() % 20 == 0) text.chop(1);
            check(text, key);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(CodesPathTest, EdgesOfTheKeyAndTheForm) {
    // 160 characters: an AVX2 block, an SSE2 block of 16 and one group.
    const QByteArray digits = QByteArray("0000").repeated(40);
    QByteArray codes;
    struct Case {
        int key;
        QByteArray stored;
        qsizetype count;  // -1: sent as stored
        unsigned char first;
    } cases[] = {
        {-255, "\xFF\xFE" + digits, 40, 255},
        {-256, "\xFF\xFE" + digits, -1, 0},
        {9999, "\xFF\xFE" + QByteArray("9999").repeated(40), 40, 0},
        {10000, "\xFF\xFE" + QByteArray("9999").repeated(40), -1, 0},
        {0, "\xFF\xFE" + digits, 40, 0},
        {0, "\xFF\xFE" + digits.left(159), -1, 0},  // not whole groups
        {0, "\xFF\xFE", -1, 0},                     // empty
        {0, QByteArray(), -1, 0},
        {0, QByteArray("0\0000\0000\0000\0", 8), 1, 0},
        {0, QByteArray("0\0000\0000\0000\0\0", 9), -1, 0},  // plain, of an odd length
        // A compressed text that switches to two bytes a character.
        {313,
         QByteArray("\xFF\xFE"
                    "0313\0"
                    "0\0"
                    "3\0"
                    "1\0"
                    "4\0",
                    15),
         -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toHex().toStdString() + " key " + std::to_string(c.key));
        ASSERT_EQ(codesOf(GetParam(), c.stored, c.key, &codes), c.count);
        if (c.count > 0) {
            EXPECT_EQ(codes, QByteArray(c.count, char(c.first)));
        }
    }
    // The server's reading under keys no installation has: nothing is clean.
    QString plain;
    for (int key : {-256, 10000, INT_MIN, INT_MAX}) {
        env().KeyOffset = key;
        EXPECT_FALSE(setStrIfClean(QStringLiteral("00000255"), &plain)) << key;
    }
    env().KeyOffset = -255;
    ASSERT_TRUE(setStrIfClean(QStringLiteral("0000"), &plain));
    EXPECT_EQ(plain, QString(cp1251Char(255)));
}

std::string pathName(const ::testing::TestParamInfo<db::CodesPath>& info) {
    switch (info.param) {
        case db::CodesPath::Portable:
            return "Portable";
        case db::CodesPath::Sse2:
            return "Sse2";
        case db::CodesPath::Avx2:
            return "Avx2";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Paths, CodesPathTest,
                         ::testing::Values(db::CodesPath::Portable, db::CodesPath::Sse2,
                                           db::CodesPath::Avx2),
                         pathName);

TEST_F(ScrambledFormTest, StoredFormIsFourDigitsOfCodePlusKey) {
    env().KeyOffset = 313;
    // "0" is 48, "Б" is 0xC1 = 193.
    EXPECT_EQ(Set_Code(QStringLiteral("0")), QStringLiteral("0361"));
    EXPECT_EQ(Set_Code(QStringLiteral("Б0")), QStringLiteral("05060361"));
    env().KeyOffset = 0;
    EXPECT_EQ(Set_Code(QString(QChar(0))), QStringLiteral("0000"));
    EXPECT_EQ(Set_Code(QString()), QString());
    EXPECT_EQ(Set_Str(QString()), QString());
}

TEST_F(ScrambledFormTest, SetStrLengthAndFailureLines) {
    env().KeyOffset = 0;
    struct Case {
        const char* stored;
        const char* plain;
        const char* logged;  // the one log line expected, "" for none
    } cases[] = {
        {"00650066", "AB", ""},
        {"006500661", "AB", ""},  // 4m+1: the last character is dropped silently
        {"0065066", "AB", "Ошибочная длина строки - 066 - 0065066"},
        {"006506", "A\x06", "Ошибочная длина строки - 06 - 006506"},
        {"0065x066", "", "Внутренняя ошибка - Set_Str - 13 - Type mismatch"},
        {"00650999", "", "Внутренняя ошибка - Set_Str - 5 - Invalid procedure call or argument"},
        {"7", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        m_op.clear();
        EXPECT_EQ(Set_Str(QString::fromUtf8(c.stored)), QString::fromUtf8(c.plain));
        if (*c.logged) {
            ASSERT_EQ(m_op.logLines().size(), 1);
            EXPECT_EQ(m_op.logLines()[0], QString::fromUtf8(c.logged));
        } else {
            EXPECT_TRUE(m_op.logLines().isEmpty());
        }
    }
    // A group with a letter fails after a short-group line: the part decoded
    // so far is not returned.
    m_op.clear();
    EXPECT_EQ(Set_Str(QStringLiteral("00650x")), QString());
    EXPECT_EQ(m_op.logLines().size(), 2);
}

TEST_F(ScrambledFormTest, NumCode4) {
    EXPECT_EQ(Num_Code4(0), QStringLiteral("0000"));
    EXPECT_EQ(Num_Code4(7), QStringLiteral("0007"));
    EXPECT_EQ(Num_Code4(65), QStringLiteral("0065"));
    EXPECT_EQ(Num_Code4(1254), QStringLiteral("1254"));
    EXPECT_EQ(Num_Code4(-12), QStringLiteral("0-12"));
    EXPECT_TRUE(m_op.shown().isEmpty());
    EXPECT_EQ(Num_Code4(12345), QString());
    ASSERT_EQ(m_op.shown().size(), 1);
    EXPECT_EQ(m_op.shown()[0].text,
              QStringLiteral("Невозможно обработать данное число: 12345\rДлина больше 4"));
    EXPECT_EQ(m_op.shown()[0].icon, BoxIcon::Error);
}

}  // namespace
}  // namespace korvel::test
