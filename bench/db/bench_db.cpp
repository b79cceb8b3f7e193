// The cost of reading through the supervised helper instead of libmdb in
// this process, on a healthy base of the dish base's shape (28 columns,
// 3,000 rows, memo texts):
//   WarmQuery  a query on a table already read (what a served request costs
//              once the base is open: the file's stamp is checked, the
//              table comes from the db layer's memory);
//   ColdRead   a whole table read through the reader (after a change of the
//              file, or the first query on a table);
//   Open       a reader made and the file opened (for the helper: a process
//              started);
//   FirstKeyedQuery  the file opened and one row found by a text column's
//              key, in this process: the column's index built by one scan
//              that cracks every row (what the first recipe request of a
//              group costs in the helper);
//   SendRows   the helper's own work for a Rows request (sendRows in this
//              process, the frames dropped): the whole table, or the rows
//              of one key through the column's index; each read checks the
//              pages it used (db/pagecheck.h);
//   PageSum    the checksum of one page, as that check takes it;
//   StoredTextToCodes  the helper's conversion of a scrambled text to codes,
//              by each path the CPU runs: a composition memo (4,400 digits,
//              plain UCS-2) and a name (28 digits, compressed);
//   SetStrIfClean  the server's unscrambling of a clean scrambled text (a
//              name of 7 groups, a memo of 1,100) into its plain text.
#include "base/environment.h"
#include "base/plainoperator.h"
#include "db/dbase.h"
#include "db/supervisedreader.h"
#include "db/tablereaderfactory.h"
#include "jet/jetwriter.h"
#include "jetreader/libmdbreader.h"
#include "jetreader/pagecheck.h"
#include "jetwire/scrambledform.h"
#include "jetwire/tablereader.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

using namespace korvel;

namespace {

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// Writes the base once; returns its path.
QString base() {
    static QString path;
    if (!path.isEmpty()) return path;
    jet::Database db;
    jet::Table list{QStringLiteral("Base_ID"),
                    {{QStringLiteral("BD_Name"), jet::ColumnType::Text},
                     {QStringLiteral("BD_Table"), jet::ColumnType::Text}},
                    {{QStringLiteral("Супы"), QStringLiteral("Soups")}}};
    jet::Table soups{QStringLiteral("Soups"), {}, {}};
    for (int c = 1; c <= 28; ++c)
        soups.columns.append({QStringLiteral("l%1").arg(c), c == 2       ? jet::ColumnType::Long
                                                            : c == 28    ? jet::ColumnType::Memo
                                                            : c % 3 == 0 ? jet::ColumnType::Double
                                                                         : jet::ColumnType::Text});
    for (int r = 0; r < 3000; ++r) {
        jet::Row row;
        for (int c = 1; c <= 28; ++c) {
            if (c == 2)
                row.append(r);
            else if (c == 28)
                row.append(
                    QStringLiteral("Технология приготовления блюда %1. ").arg(r).repeated(4));
            else if (c % 3 == 0)
                row.append(r * 0.125 + c);
            else
                row.append(QStringLiteral("Продукт %1-%2").arg(r).arg(c));
        }
        soups.rows.append(row);
    }
    db.tables = {list, soups};
    path = folder().path() + QStringLiteral("/bl_base.mdb");
    const QString error = jet::writeDatabase(db, path).error();
    if (!error.isEmpty()) qFatal("%s", qPrintable(error));
    // Written a minute ago, as a base in daily use was long ago: a file
    // written just now has its indexes built anew for every read for a
    // while (jetwire/filestamp.h, kRacyNs).
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    return path;
}

PlainOperator& quiet() {
    static PlainOperator op;
    return op;
}

void useReader(bool supervised) {
    setCurrentOperator(&quiet());
    if (supervised)
        db::setTableReaderFactory({});
    else
        db::setTableReaderFactory([] { return std::make_unique<db::LibmdbReader>(); });
}

void WarmQuery(benchmark::State& state) {
    useReader(state.range(0) != 0);
    base();
    ConnectInit();
    if (ConnectSet(QStringLiteral("bl_base.mdb"), QStringLiteral("Base_ID"), true, QString(),
                   folder().path())
            .outcome != ConnectOutcome::Connected) {
        state.SkipWithError("the base does not open");
        return;
    }
    rsQuery(QStringLiteral("SELECT * FROM Soups"));  // read once: warm from here on
    int i = 0;
    for (auto _ : state) {
        rsQuery(QStringLiteral("SELECT l1, l3, l28 FROM Soups WHERE l2 = ?"), {i++ % 3000});
        benchmark::DoNotOptimize(rsCount());
    }
    ConnectInit();
}

void ColdRead(benchmark::State& state) {
    std::unique_ptr<db::TableReader> reader;
    if (state.range(0))
        reader = std::make_unique<db::SupervisedReader>();
    else
        reader = std::make_unique<db::LibmdbReader>();
    setCurrentOperator(&quiet());
    if (!reader->open(base()).ok()) {
        state.SkipWithError("the base does not open");
        return;
    }
    qint64 rows = 0;
    for (auto _ : state) {
        const db::ReadResult r = reader->readTable(QStringLiteral("Soups"));
        const qsizetype n = r.ok() ? r->rows.size() : 0;
        rows += n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(rows);
}

void SendRows(benchmark::State& state) {
    setCurrentOperator(&quiet());
    db::LibmdbReader reader;
    if (!reader.open(base()).ok()) {
        state.SkipWithError("the base does not open");
        return;
    }
    db::RowRequest request;
    if (state.range(0)) {
        request.keyColumn = 0;  // l1
        request.key = QStringLiteral("Продукт 1500-1");
    }
    qint64 bytes = 0;
    for (auto _ : state) {
        bool sent = false;
        reader.sendRows(
            QStringLiteral("Soups"), request,
            [&](const QByteArray& frames) {
                bytes += frames.size();
                return true;
            },
            &sent);
    }
    state.SetBytesProcessed(bytes);
}

void PageSum(benchmark::State& state) {
    std::vector<unsigned char> page(4096);
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<unsigned char>(i * 7);
    for (auto _ : state) benchmark::DoNotOptimize(db::PageCheck::sum(page.data()));
    state.SetBytesProcessed(state.iterations() * 4096);
}

void Open(benchmark::State& state) {
    setCurrentOperator(&quiet());
    base();
    for (auto _ : state) {
        std::unique_ptr<db::TableReader> reader;
        if (state.range(0))
            reader = std::make_unique<db::SupervisedReader>();
        else
            reader = std::make_unique<db::LibmdbReader>();
        benchmark::DoNotOptimize(reader->open(base()).ok());
    }
}

void FirstKeyedQuery(benchmark::State& state) {
    setCurrentOperator(&quiet());
    base();
    db::RowRequest request;
    request.keyColumn = 0;  // l1
    request.key = QStringLiteral("no such key");
    for (auto _ : state) {
        db::LibmdbReader reader;
        if (!reader.open(base()).ok()) {
            state.SkipWithError("the base does not open");
            return;
        }
        benchmark::DoNotOptimize(reader.readRows(QStringLiteral("Soups"), request).ok());
    }
}

void StoredTextToCodes(benchmark::State& state) {
    const auto path = db::CodesPath(state.range(0));
    if (!db::cpuRunsCodesPath(path)) {
        state.SkipWithError("this CPU does not run the path");
        return;
    }
    const bool memo = state.range(1) != 0;
    QByteArray digits;
    for (int g = 0; g < (memo ? 1100 : 7); ++g)
        digits += QByteArray::number(313 + (g * 37) % 256).rightJustified(4, '0');
    QByteArray stored;
    if (memo) {
        for (char c : digits) stored.append(c).append('\0');
    } else {
        stored = "\xFF\xFE" + digits;
    }
    QByteArray codes(stored.size() / 4, '\0');
    if (db::storedTextToCodes(path, reinterpret_cast<const unsigned char*>(stored.constData()),
                              std::uint32_t(stored.size()), 313,
                              reinterpret_cast<unsigned char*>(codes.data())) < 0) {
        state.SkipWithError("the text does not convert");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(db::storedTextToCodes(
            path, reinterpret_cast<const unsigned char*>(stored.constData()),
            std::uint32_t(stored.size()), 313, reinterpret_cast<unsigned char*>(codes.data())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * stored.size());
}

void SetStrIfClean(benchmark::State& state) {
    env().KeyOffset = 313;
    QString scrambled;
    for (int g = 0; g < state.range(0); ++g)
        scrambled += QString::number(313 + (g * 37) % 256).rightJustified(4, u'0');
    QString plain;
    if (!setStrIfClean(scrambled, &plain)) {
        state.SkipWithError("the text is not clean");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(setStrIfClean(scrambled, &plain));
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(state.iterations() * scrambled.size() * 2);
}

}  // namespace

// Argument: the text's groups.
BENCHMARK(SetStrIfClean)->ArgName("groups")->Arg(2)->Arg(7)->Arg(30)->Arg(1100);

// Arguments: the path (0 a group at a time, 1 SSE2, 2 AVX2); a memo (1) or
// a name (0).
BENCHMARK(StoredTextToCodes)->ArgNames({"path", "memo"})->ArgsProduct({{0, 1, 2}, {0, 1}});

// Argument 0: libmdb in this process; 1: in the supervised helper.
BENCHMARK(WarmQuery)->ArgName("supervised")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(ColdRead)->ArgName("supervised")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Open)->ArgName("supervised")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstKeyedQuery)->Unit(benchmark::kMillisecond);
// Argument 0: the whole table; 1: one key's rows.
BENCHMARK(SendRows)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(PageSum);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
