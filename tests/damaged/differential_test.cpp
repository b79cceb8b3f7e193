// The page reader against libmdb alone on a few hundred damaged copies of
// our own bases (differential.h). A failure names its mutant: base, seed and
// index give the same bytes again —
//   reader_differential --write BASE SEED INDEX OUT.mdb
// then korvel-base dump --reader=libmdb / --reader=pages OUT.mdb.
#include "damaged/differential.h"

#include "support/testenv.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <map>

namespace korvel::test {
namespace {

constexpr quint32 kSeed = 20261231;
constexpr int kMutantsPerBase = 120;  // ten of each kind

const QList<differential::Base>& bases(QString* why) {
    static QString error;
    static const QList<differential::Base> made = differential::ownBases(binDir(), &error);
    *why = error;
    return made;
}

class DifferentialTest : public ::testing::TestWithParam<int> {};

TEST_P(DifferentialTest, PageReaderAgreesWithLibmdbOrRefuses) {
    QString why;
    const QList<differential::Base>& all = bases(&why);
    ASSERT_FALSE(all.isEmpty()) << why.toStdString();
    ASSERT_LT(GetParam(), all.size());
    const differential::Base& base = all[GetParam()];
    const damage::Mutator mutator(base.bytes);
    ASSERT_TRUE(mutator.usable()) << mutator.why().toStdString();
    QTemporaryDir dir;
    differential::Comparer comparer;

    // The healthy base agrees, every table read.
    const QString healthy = dir.filePath(QStringLiteral("healthy.mdb"));
    ASSERT_TRUE(damage::writeFile(healthy, base.bytes));
    const differential::Verdict v = comparer.compare(healthy);
    ASSERT_EQ(v.outcome, differential::Outcome::Agree) << v.detail.toStdString();

    std::map<differential::Outcome, int> counts;
    for (quint32 i = 0; i < quint32(kMutantsPerBase); ++i) {
        const differential::Run run =
            differential::runMutant(comparer, base, mutator, kSeed, i, dir.path());
        ++counts[run.outcome];
        EXPECT_NE(run.outcome, differential::Outcome::Difference) << run.line.toStdString();
    }
    std::printf("%s: %d mutants: %d agree, %d pages refused, %d libmdb failed or hung, %d differ\n",
                qPrintable(base.name), kMutantsPerBase, counts[differential::Outcome::Agree],
                counts[differential::Outcome::PagesRefused],
                counts[differential::Outcome::LibmdbFailed],
                counts[differential::Outcome::Difference]);
    // The mutants reach the rows: most are read by both and compared.
    EXPECT_GT(counts[differential::Outcome::Agree], kMutantsPerBase / 3);
}

// bl_base, fiz_norm, sample, paged (differential::ownBases).
INSTANTIATE_TEST_SUITE_P(Bases, DifferentialTest, ::testing::Range(0, 4));

}  // namespace
}  // namespace korvel::test
