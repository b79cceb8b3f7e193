// The page checksum that tells a page written during a read: each way it
// adds gives the same sums, and the changes a write in place makes (a byte,
// a row's flag, rows moved on the page) change it.
#include "jetreader/pagecheck.h"
#include "jetreader/pagereader.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <random>
#include <vector>

namespace korvel::test {
namespace {

using db::PageCheck;

constexpr PageCheck::Path kPaths[] = {PageCheck::Path::Portable, PageCheck::Path::Sse2,
                                      PageCheck::Path::Avx2};

std::vector<unsigned char> randomPage(unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> page(4096);
    for (unsigned char& b : page) b = static_cast<unsigned char>(gen());
    return page;
}

TEST(PageCheckSum, EveryPathSumsAlikeAndSeesEachChange) {
    const std::vector<unsigned char> page = randomPage(7);
    struct Change {
        const char* what;
        void (*apply)(std::vector<unsigned char>&);
    } changes[] = {
        {"one bit of the last byte", [](auto& p) { p[4095] ^= 1; }},
        {"a row's deleted flag", [](auto& p) { p[15] ^= 0x40; }},
        {"two words trade places",
         [](auto& p) {
             std::vector<unsigned char> w(8);
             std::memcpy(w.data(), &p[64], 8);
             std::memcpy(&p[64], &p[1024], 8);
             std::memcpy(&p[1024], w.data(), 8);
         }},
        {"a row moved by two bytes", [](auto& p) { std::memmove(&p[2002], &p[2000], 300); }},
        {"a word's top bit in the same lane, far apart",
         [](auto& p) {
             p[7] ^= 0x80;
             p[7 + 64 * 32] ^= 0x80;
         }},
    };
    const std::uint64_t base = PageCheck::sum(page.data());
    for (PageCheck::Path path : kPaths) {
        if (!PageCheck::cpuRuns(path)) continue;
        SCOPED_TRACE(int(path));
        EXPECT_EQ(PageCheck::sum(path, page.data()), base);
        for (const Change& c : changes) {
            SCOPED_TRACE(c.what);
            std::vector<unsigned char> changed = page;
            c.apply(changed);
            EXPECT_NE(PageCheck::sum(path, changed.data()), base);
        }
    }
}

// Only the pages a read used are checked, each against its first use.
TEST(PageCheckSum, ChecksThePagesOfTheReadUnderWay) {
    std::vector<unsigned char> file(3 * 4096);
    PageCheck check;
    check.reset(3);
    check.begin();
    check.touch(1, &file[4096]);
    check.touch(1, &file[4096]);
    EXPECT_EQ(check.pagesUsed(), 1u);
    file[2 * 4096] = 1;  // a page the read did not use
    EXPECT_TRUE(check.unchanged());
    file[4096 + 100] = 1;
    std::uint32_t page = 0;
    EXPECT_FALSE(check.unchanged(&page));
    EXPECT_EQ(page, 1u);
    check.begin();  // the next read starts afresh
    EXPECT_TRUE(check.unchanged());
    EXPECT_EQ(check.pagesUsed(), 0u);
}

// A file cut inside its third page: the page reader is given that page too
// (zeros past the end, as libmdb reads it), and a watched read sums it like
// the whole ones.
TEST(PageCheckSum, WatchesEveryPageTheFileGivesTheTailIncluded) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.mdb"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(2 * 4096 + 100, char(7)));
    out.close();
    db::PageFile file;
    QString why;
    ASSERT_TRUE(file.open(path, &why)) << why.toStdString();
    ASSERT_EQ(file.pageCount(), 2u);
    PageCheck check;
    check.reset(file.pageCount() + 1);
    check.begin();
    file.watch(&check);
    ASSERT_NE(file.page(0), nullptr);
    const unsigned char* tail = file.page(2);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail[99], 7);
    EXPECT_EQ(tail[100], 0);
    EXPECT_EQ(file.page(3), nullptr);
    EXPECT_EQ(check.pagesUsed(), 2u);
    EXPECT_TRUE(check.unchanged());
    file.watch(nullptr);
}

}  // namespace
}  // namespace korvel::test
