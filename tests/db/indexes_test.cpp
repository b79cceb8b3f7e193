// Scrambled text and item codes.
#include "dbfixture.h"

#include "base/codec.h"
#include "base/environment.h"
#include "base/failure.h"
#include "db/indexes.h"
#include "jetwire/jet4text.h"
#include "jetwire/tablereader.h"

namespace korvel::test {
namespace {

class IndexesTest : public DbTest {};

TEST_F(IndexesTest, RoundTripForEveryKeyAndEveryByte) {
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

// The quick reader of clean texts agrees with Set_Str wherever it answers,
// and refuses every text on which Set_Str would log or fail.
TEST_F(IndexesTest, CleanReadingAgreesWithSet_Str) {
    env().KeyOffset = 313;
    const char16_t units[] = {u'0', u'1', u'3', u'5', u'9',  u'/',
                              u':', u' ', u',', u'٣', u'０', 0x130};
    quint32 seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    int answered = 0;
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int groups = int(next() % 6);
        for (int g = 0; g < groups; ++g) {
            if (next() % 4 != 0) {  // a valid group, mostly
                text += QStringLiteral("%1").arg(313 + int(next() % 256), 4, 10, QLatin1Char('0'));
            } else {
                for (int u = 0; u < 4; ++u) text.append(QChar(units[next() % std::size(units)]));
            }
        }
        if (next() % 10 == 0) text.chop(1);
        SCOPED_TRACE(text.toStdString());
        m_op.clear();
        QString plain = QStringLiteral("untouched");
        const bool clean = setStrIfClean(text, &plain);
        const QString reference = Set_Str(text);
        if (clean) {
            ++answered;
            EXPECT_EQ(plain, reference);
            EXPECT_EQ(plain.isNull(), reference.isNull());
            EXPECT_TRUE(m_op.logLines().isEmpty());
        } else {
            EXPECT_EQ(plain, QStringLiteral("untouched"));
        }
    }
    EXPECT_GT(answered, 1000);
    for (const char* edge : {"0312", "0569", "9999", "0000"}) {  // codes -1, 256: refused
        QString plain;
        EXPECT_FALSE(setStrIfClean(QLatin1String(edge), &plain)) << edge;
    }
    QString plain;
    EXPECT_TRUE(setStrIfClean(QStringLiteral("03130568"), &plain));  // codes 0 and 255
    EXPECT_EQ(plain, Set_Str(QStringLiteral("03130568")));
}

// Each way the helper converts stored texts to codes, on every machine
// whose CPU runs it.
class StoredTextCodesTest : public DbTest, public ::testing::WithParamInterface<db::CodesPath> {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (!db::cpuRunsCodesPath(GetParam())) {
            GTEST_SKIP() << "this CPU does not run the path";
        }
    }

    qsizetype codesOf(const QByteArray& stored, int key, QByteArray* codes) {
        codes->fill('\0', stored.size() / 4);
        const qsizetype count = db::storedTextToCodes(
            GetParam(), reinterpret_cast<const unsigned char*>(stored.constData()),
            std::uint32_t(stored.size()), key, reinterpret_cast<unsigned char*>(codes->data()));
        if (count >= 0) codes->truncate(count);
        return count;
    }
};

// The helper's codes of a stored text (compressed or plain UCS-2) exist
// exactly when the clean reader reads that text, give its unscrambled text
// through the code page, and give back the stored text itself.
TEST_P(StoredTextCodesTest, AgreeWithCleanReading) {
    // Units whose low byte is a digit (U+0130, U+FF30) must not pass for one.
    const char16_t units[] = {u'0', u'1', u'3', u'9',  u'/',   u':',  u' ',
                              u'٣', 0xB0, 0xFF, 0x130, 0xFF30, 0xFF39};
    quint32 seed = 11;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    int coded = 0;
    for (int key : {0, 313, 999}) {
        env().KeyOffset = key;
        for (int round = 0; round < 4000; ++round) {
            // Up to 80 groups, so that every block size of the fast paths
            // (up to 128 characters) and a flaw in any of them occur. A
            // text has one flaw at most, so that each one decides.
            const int groups = int(next() % 81);
            const int flawAt = groups > 0 ? int(next() % groups) : 0;
            enum { None, CodeAbove, CodeBelow, OneWrong, AllWrong };
            const int flaw = next() % 2 == 0 ? None : 1 + int(next() % 4);
            QString text;
            for (int g = 0; g < groups; ++g) {
                int value = key + int(next() % 256);
                if (g == flawAt && flaw == CodeAbove) value = key + 256;
                // (Under key 0 a code below is a minus sign in the group.)
                if (g == flawAt && flaw == CodeBelow) value = key - 1 - int(next() % 256);
                QString group = QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0'));
                if (g == flawAt && flaw == OneWrong)
                    group[next() % 4] = QChar(units[next() % std::size(units)]);
                if (g == flawAt && flaw == AllWrong)
                    for (int u = 0; u < 4; ++u) group[u] = QChar(units[next() % std::size(units)]);
                text += group;
            }
            if (next() % 20 == 0) text.chop(1);
            QString plain;
            const bool clean = !text.isEmpty() && setStrIfClean(text, &plain);
            QByteArray ucs2(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
            QList<QByteArray> stored{ucs2};
            if (QtPrivate::isLatin1(QStringView(text)) && !text.contains(QChar(0)))
                stored.append(QByteArray("\xFF\xFE") + text.toLatin1());
            for (const QByteArray& form : stored) {
                SCOPED_TRACE(form.toHex().toStdString());
                QByteArray codes;
                const qsizetype count = codesOf(form, key, &codes);
                ASSERT_EQ(count >= 0, clean);
                if (count < 0) continue;
                ++coded;
                EXPECT_EQ(decodeCp1251(codes), plain);
                EXPECT_EQ(Set_Code(decodeCp1251(codes), key),
                          db::decodeJet4Text(reinterpret_cast<const unsigned char*>(form.data()),
                                             int(form.size())));
            }
        }
    }
    EXPECT_GT(coded, 3000);
}

TEST_P(StoredTextCodesTest, EdgesOfTheKeyAndTheForm) {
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
        ASSERT_EQ(codesOf(c.stored, c.key, &codes), c.count);
        if (c.count > 0) {
            EXPECT_EQ(codes, QByteArray(c.count, char(c.first)));
        }
    }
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

INSTANTIATE_TEST_SUITE_P(Paths, StoredTextCodesTest,
                         ::testing::Values(db::CodesPath::Portable, db::CodesPath::Sse2,
                                           db::CodesPath::Avx2),
                         pathName);

TEST_F(IndexesTest, StoredFormIsFourDigitsOfCodePlusKey) {
    env().KeyOffset = 313;
    // "0" is 48, "Б" is 0xC1 = 193.
    EXPECT_EQ(Set_Code(QStringLiteral("0")), QStringLiteral("0361"));
    EXPECT_EQ(Set_Code(QStringLiteral("Б0")), QStringLiteral("05060361"));
    env().KeyOffset = 0;
    EXPECT_EQ(Set_Code(QString(QChar(0))), QStringLiteral("0000"));
    EXPECT_EQ(Set_Code(QString()), QString());
    EXPECT_EQ(Set_Str(QString()), QString());
}

TEST_F(IndexesTest, SetStrLengthAndFailureLines) {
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

TEST_F(IndexesTest, NumCode4) {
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

TEST_F(IndexesTest, PrefixTests) {
    EXPECT_TRUE(Is_Bld(QStringLiteral("bld0001")));
    EXPECT_FALSE(Is_Bld(QStringLiteral("BLD0001")));
    EXPECT_FALSE(Is_Bld(QStringLiteral("bl")));
    EXPECT_TRUE(Is_Pfx(QStringLiteral("pfx0002")));
    EXPECT_TRUE(Is_Pro(QStringLiteral("pro")));
    EXPECT_FALSE(Is_Pro(QStringLiteral("pfx0002")));
    EXPECT_FALSE(Is_Pro(QString()));
}

TEST_F(IndexesTest, NumItem) {
    EXPECT_EQ(Num_Item(QStringLiteral("pro0012")), 12);
    EXPECT_EQ(Num_Item(QStringLiteral("12")), 12);
    EXPECT_EQ(Num_Item(QStringLiteral("bld123456")), 3456);
    EXPECT_EQ(Num_Item(QStringLiteral("pfx0002")), 2);
    EXPECT_TRUE(m_op.logLines().isEmpty());

    EXPECT_EQ(Num_Item(QString()), 0);
    EXPECT_EQ(m_op.logLines(), QStringList{QStringLiteral("Num_Item: передано пустое значение!")});

    struct Bad {
        const char* code;
        std::optional<Error> error;  // nullopt: no failure
    } bad[] = {{"pro", Error::TypeMismatch},
               {"proabc", Error::TypeMismatch},
               {"ab", Error::TypeMismatch},
               {"40000", Error::Overflow},
               {"pro-0", std::nullopt}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.code);
        if (!b.error) {
            EXPECT_EQ(Num_Item(QString::fromUtf8(b.code)), 0);  // "-0" reads as a number
            continue;
        }
        try {
            Num_Item(QString::fromUtf8(b.code));
            ADD_FAILURE() << "no failure";
        } catch (const Failure& f) {
            EXPECT_TRUE(f.is(*b.error)) << f.number();
        }
    }
}

}  // namespace
}  // namespace korvel::test
