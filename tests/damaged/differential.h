#pragma once

// The page reader held against libmdb on damaged copies of our own bases:
// every table of a file read through the reader helper twice, once with
// libmdb alone reading the rows and once with the page reader alone, and the
// answers compared. libmdb may crash or loop on a damaged file: both run in
// the supervised helper, under short limits.
//
// The outcomes a file may have: both give the same tables (Agree); the page
// reader refuses a table libmdb reads, with an error (PagesRefused); libmdb
// fails or hangs (LibmdbFailed: nothing to compare). Anything else — other
// rows or values with no error, or the page reader's helper faulting where
// libmdb's did not — is a Difference.

#include "damaged/damage.h"

#include "db/supervisedreader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace korvel::test::differential {

enum class Outcome { Agree, PagesRefused, LibmdbFailed, Difference };
QString outcomeName(Outcome outcome);

struct Verdict {
    Outcome outcome = Outcome::Agree;
    QString detail;  // the table and what differed, or the errors
};

// Limits short enough for thousands of files: 1 s of CPU a call, 4 s of wall
// time, 256 MiB.
db::SupervisedReader::Limits limits();

class Comparer {
public:
    explicit Comparer(db::SupervisedReader::Limits limits = differential::limits());
    Verdict compare(const QString& path);

private:
    db::SupervisedReader m_libmdb;
    db::SupervisedReader m_pages;
};

// A table as text, a line a row, every value with its type: what the two
// readers are held to.
QString tableText(const db::TableData& table);

struct Base {
    QString name;
    QByteArray bytes;
};
// The bases the mutants are made from, all written by our own writer: the
// demo bases as `korvel-base demo` writes them (bin is the folder of the
// programs), the small dish-shaped base of damage::sampleBase(), and a base
// of several data pages with every column type, NULLs and memos of every
// storage form. Empty, with *why, when the demo cannot be written.
QList<Base> ownBases(const QString& bin, QString* why);

// One mutant of a base, written to dir and compared.
struct Run {
    Outcome outcome = Outcome::Agree;
    QString line;  // "base seed index kind how: detail"
};
Run runMutant(Comparer& comparer, const Base& base, const damage::Mutator& mutator, quint32 seed,
              quint32 index, const QString& dir);

}  // namespace korvel::test::differential
