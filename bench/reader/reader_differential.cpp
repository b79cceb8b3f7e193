// reader_differential: the page reader against libmdb alone on numbered
// damaged copies of our own bases (tests/damaged/differential.h), at length.
//
//   reader_differential [--seed S] [--count N] [--base NAME] [--verbose 1]
//       N mutants of each base (default 1000; seed 20261231), each compared;
//       prints the outcome table by base and by kind of damage, and every
//       mutant that differs (with --verbose, every one not agreeing). Exit
//       status 1 when any differs. --file PATH mutates that Jet 4 file
//       instead of our own bases (and --write takes it as BASE).
//   reader_differential --write BASE SEED INDEX OUT.mdb
//       writes that mutant, to read it with korvel-base dump --reader=...
#include "damaged/differential.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

using namespace korvel::test;

namespace {

// The order here is the order of the table's columns: printRow walks this array, and the heading
// printed in main names the same four outcomes in the same sequence, so a change to one needs the
// same change in the other.
constexpr differential::Outcome kOutcomes[] = {
    differential::Outcome::Agree, differential::Outcome::PagesRefused,
    differential::Outcome::LibmdbFailed, differential::Outcome::Difference};

// counts holds an entry only for an outcome that has occurred; main raises it together with total,
// so the entries add up to total.
struct Tally {
    std::map<differential::Outcome, int> counts;
    int total = 0;
};

// The tally is const, so an outcome is looked up with find and a missing one printed as 0. The
// widths (22, 7, then 9 for each outcome) are those of the heading in main.
void printRow(const QString& name, const Tally& t) {
    std::printf("%-22s %7d", qPrintable(name), t.total);
    for (differential::Outcome o : kOutcomes) {
        auto it = t.counts.find(o);
        std::printf(" %9d", it == t.counts.end() ? 0 : it->second);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    quint32 seed = 20261231;
    int count = 1000;
    QString only;
    bool verbose = false;
    QString file;
    QString bin = QCoreApplication::applicationDirPath();
    QString why;
    // An empty path means our own bases; otherwise the list holds one base, named after the file
    // without folder and last suffix (/tmp/a.b.mdb becomes "a.b"). A file that yields no bytes
    // gives an empty list and leaves the reason in why.
    auto basesOf = [&](const QString& path) {
        if (path.isEmpty()) return differential::ownBases(bin, &why);
        const QByteArray bytes = damage::readFile(path);
        if (bytes.isEmpty()) why = path + QStringLiteral(": cannot be read");
        return bytes.isEmpty()
                   ? QList<differential::Base>{}
                   : QList<differential::Base>{{QFileInfo(path).completeBaseName(), bytes}};
    };
    // Tested before the option loop, which knows no --write: with any other number of arguments
    // the call falls through to that loop and ends in the usage text.
    if (args.value(0) == QLatin1String("--write") && args.size() == 5) {
        const QList<differential::Base> bases =
            QFileInfo::exists(args[1]) ? basesOf(args[1]) : basesOf(QString());
        for (const differential::Base& b : bases) {
            // A base loaded from a path bears the file's short name, which need not equal args[1],
            // so the name is compared only when args[1] is not an existing file.
            if (b.name != args[1] && !QFileInfo::exists(args[1])) continue;
            const damage::Mutator mutator(b.bytes);
            const damage::Mutator::Mutant m = mutator.make(args[2].toUInt(), args[3].toUInt());
            if (!damage::writeFile(args[4], m.bytes)) return 1;
            std::printf("[%s] %s\n", qPrintable(damage::Mutator::kindName(m.kind)),
                        qPrintable(m.how));
            return 0;
        }
        std::fprintf(stderr, "no base %s %s\n", qPrintable(args[1]), qPrintable(why));
        return 2;
    }
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seed"))
            seed = args[i + 1].toUInt();
        else if (args[i] == QLatin1String("--count"))
            count = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--base"))
            only = args[i + 1];
        else if (args[i] == QLatin1String("--file"))
            file = args[i + 1];
        else if (args[i] == QLatin1String("--verbose"))
            verbose = args[i + 1] != QLatin1String("0");
        else {
            std::fprintf(stderr,
                         "usage: reader_differential [--seed S] [--count N] [--base NAME] "
                         "[--file PATH] [--verbose 1]\n"
                         "       reader_differential --write BASE SEED INDEX OUT.mdb\n");
            return 2;
        }
    }
    const QList<differential::Base> bases = basesOf(file);
    if (bases.isEmpty()) {
        std::fprintf(stderr, "reader_differential: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir dir;
    differential::Comparer comparer;
    std::map<QString, Tally> byBase;
    std::map<int, Tally> byKind;
    Tally all;
    QStringList differences;
    QElapsedTimer timer;
    timer.start();
    for (const differential::Base& base : bases) {
        // The name filter applies to a --file base too, by its short name.
        if (!only.isEmpty() && base.name != only) continue;
        const damage::Mutator mutator(base.bytes);
        // A base skipped here gets no row in the table, because byBase gains its entry with the
        // first mutant counted.
        if (!mutator.usable()) continue;
        for (int i = 0; i < count; ++i) {
            const differential::Run run =
                differential::runMutant(comparer, base, mutator, seed, quint32(i), dir.path());
            // Each mutant is counted three times: for its base, its kind and the whole. The kind
            // is derived from the index alone, so index kKinds + 2 falls under kind 2; this relies
            // on the mutator dealing out kinds in that same rotation.
            for (Tally* t : {&byBase[base.name], &byKind[i % damage::Mutator::kKinds], &all}) {
                ++t->counts[run.outcome];
                ++t->total;
            }
            // Kept until the tables are printed, and also what decides the exit status. With
            // --verbose a difference is therefore printed twice, once at once and once at the end.
            if (run.outcome == differential::Outcome::Difference) differences << run.line;
            if (verbose && run.outcome != differential::Outcome::Agree)
                std::printf("%s: %s\n", qPrintable(differential::outcomeName(run.outcome)),
                            qPrintable(run.line));
        }
    }
    std::printf("%-22s %7s %9s %9s %9s %9s\n", "", "mutants", "agree", "refused", "libmdb-f",
                "DIFFER");
    for (const auto& [name, t] : byBase) printRow(name, t);
    std::printf("\n");
    for (const auto& [kind, t] : byKind) printRow(damage::Mutator::kindName(kind), t);
    std::printf("\n");
    printRow(QStringLiteral("all"), all);
    std::printf("\nseed %u, %.1f s\n", seed, timer.elapsed() / 1000.0);
    for (const QString& line : differences) std::printf("SILENT DIFFERENCE %s\n", qPrintable(line));
    // Refused pages and libmdb failures leave the status at 0; only a difference makes it 1.
    return differences.isEmpty() ? 0 : 1;
}
