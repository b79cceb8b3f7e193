// Writing Jet files: the 3,000-row dish-shape table (28 text columns, a 2–6 KB
// memo per row, more than 512 pages) and the 5,000-row every-type table, into
// memory and onto disk (a temporary folder).
#include "support/jetfixtures.h"

#include "jet/jetwriter.h"

#include <benchmark/benchmark.h>
#include <QTemporaryDir>

using namespace korvel;

namespace {

// The static is built on the first call and reused afterwards, so the rows are generated once per
// process. The callers below fetch it before their timed loop starts, which keeps generation out
// of the figures.
const jet::Database& dishBase() {
    static const jet::Database db = [] {
        jet::Database d;
        d.tables.append(test::dishTable(3000));
        return d;
    }();
    return db;
}

const jet::Database& everyTypeBase() {
    static const jet::Database db = [] {
        jet::Database d;
        d.tables.append(test::everyTypeTable(5000));
        return d;
    }();
    return db;
}

// Needs at least one table in db, as the row rate counts tables[0] alone.
void encode(benchmark::State& state, const jet::Database& db) {
    qint64 bytes = 0;
    for (auto _ : state) {
        QString error;
        const QByteArray file = jet::encodeDatabase(db, &error);
        // SkipWithError doesn't leave the loop body: the lines below still run once, with a size
        // of 0.
        if (file.isEmpty()) state.SkipWithError(error.toStdString().c_str());
        bytes = file.size();
        // Keeps the compiler from discarding the otherwise unused result.
        benchmark::DoNotOptimize(file.constData());
    }
    state.counters["file_MB"] = double(bytes) / 1e6;
    // kIsRate divides by the measured time: 3,000 rows over 10 iterations in 2 s give 15,000
    // rows/s.
    state.counters["rows/s"] = benchmark::Counter(
        double(db.tables[0].rows.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void write(benchmark::State& state, const jet::Database& db) {
    // Lives outside the loop, so creating and deleting the folder isn't timed.
    QTemporaryDir dir;
    // One path for every iteration, so later writes find the earlier file there.
    const QString path = dir.filePath(QStringLiteral("bench.mdb"));
    for (auto _ : state) {
        const QString error = jet::writeDatabase(db, path).error();
        if (!error.isEmpty()) state.SkipWithError(error.toStdString().c_str());
    }
    state.counters["rows/s"] = benchmark::Counter(
        double(db.tables[0].rows.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncodeDishTable3000(benchmark::State& s) {
    encode(s, dishBase());
}
void BM_WriteDishTable3000(benchmark::State& s) {
    write(s, dishBase());
}
void BM_EncodeEveryTypeTable5000(benchmark::State& s) {
    encode(s, everyTypeBase());
}

BENCHMARK(BM_EncodeDishTable3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDishTable3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeEveryTypeTable5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
