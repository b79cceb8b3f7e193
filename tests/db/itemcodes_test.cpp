// Item codes: their kind and their number.
#include "dbfixture.h"

#include "base/failure.h"
#include "db/itemcodes.h"

#include <optional>

namespace korvel::test {
namespace {

// Checks the kind and the number read from item codes, using literal strings only. Num_Item is
// held to three outcomes: a number, 0 with a log line for an empty code, or a thrown Failure. The
// log must still be empty before the empty code is tried, because its line is then compared with
// the whole log.
class ItemCodesTest : public DbTest {};

TEST_F(ItemCodesTest, PrefixTests) {
    EXPECT_TRUE(Is_Bld(QStringLiteral("bld0001")));
    EXPECT_FALSE(Is_Bld(QStringLiteral("BLD0001")));
    EXPECT_FALSE(Is_Bld(QStringLiteral("bl")));
    EXPECT_TRUE(Is_Pfx(QStringLiteral("pfx0002")));
    // The bare prefix is enough; no digits need follow.
    EXPECT_TRUE(Is_Pro(QStringLiteral("pro")));
    EXPECT_FALSE(Is_Pro(QStringLiteral("pfx0002")));
    EXPECT_FALSE(Is_Pro(QString()));
}

TEST_F(ItemCodesTest, NumItem) {
    EXPECT_EQ(Num_Item(QStringLiteral("pro0012")), 12);
    EXPECT_EQ(Num_Item(QStringLiteral("12")), 12);
    // Of six digits only the last four count.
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
            // Reached only when nothing was thrown; it records the failure and the loop goes on to
            // the next code.
            ADD_FAILURE() << "no failure";
        } catch (const Failure& f) {
            EXPECT_TRUE(f.is(*b.error)) << f.number();
        }
    }
}

}  // namespace
}  // namespace korvel::test
