/*
 * Turns bases into mutants and judges each by how two supervised readers answer for it. A mutant
 * is written to disk, opened and read by libmdb first, then by the page reader, and each pair of
 * tables is flattened to text and compared. Findings are folded into one verdict by severity, so
 * the order of the Outcome enumerators matters. A process-wide count of helper faults, sampled
 * before the page reader's calls, separates a crash from a refusal.
 */
#include "damaged/differential.h"

#include "db/readerstats.h"
#include "support/jetfixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstring>

namespace korvel::test::differential {

QString outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Agree:
            return QStringLiteral("agree");
        case Outcome::PagesRefused:
            return QStringLiteral("pages refused");
        case Outcome::LibmdbFailed:
            return QStringLiteral("libmdb failed or hung");
        case Outcome::Difference:
            return QStringLiteral("SILENT DIFFERENCE");
    }
    return QString();
}

db::SupervisedReader::Limits limits() {
    db::SupervisedReader::Limits l;
    l.cpuSeconds = 1;
    l.timeoutMs = 4000;
    l.silenceMs = 2000;
    l.memoryBytes = 256LL * 1024 * 1024;
    return l;
}

// Both readers get the same limits and helper program and differ only in the row source, so
// neither has an allowance the other lacks.
Comparer::Comparer(db::SupervisedReader::Limits limits)
    : m_libmdb(limits, db::SupervisedReader::helperProgram(), db::RowSource::Libmdb),
      m_pages(limits, db::SupervisedReader::helperProgram(), db::RowSource::Pages) {}

namespace {

QString valueText(const QVariant& v) {
    // Nulls carry no type, so nulls of two types compare equal; a string with this very text still
    // differs, as it gets its type name in front.
    if (v.isNull()) return QStringLiteral("<null>");
    QString text;
    switch (v.typeId()) {
        // The bit pattern makes the comparison exact: 1.0 gives 3ff0000000000000, and 0.0 and
        // -0.0, equal as numbers, give different text.
        case QMetaType::Double: {
            const double d = v.toDouble();
            quint64 bits;
            std::memcpy(&bits, &d, sizeof bits);
            text = QString::number(bits, 16);
            break;
        }
        // Hex keeps raw bytes from adding a line break or a | to the text.
        case QMetaType::QByteArray:
            text = QString::fromLatin1(v.toByteArray().toHex());
            break;
        case QMetaType::QDateTime:
            text = v.toDateTime().toString(Qt::ISODateWithMs);
            break;
        default:
            text = v.toString();
    }
    return QString::fromLatin1(v.typeName()) + u':' + text;
}

// Which faults of the helper this process has seen so far.
quint64 faultsSoFar() {
    return db::readerStats().helperFaults;
}

}  // namespace

// The first line holds the columns, so two empty tables with different columns still differ. Rows
// keep the order they were read in, and another order is a difference.
QString tableText(const db::TableData& table) {
    QString out;
    for (const db::ColumnInfo& c : table.columns)
        out += QStringLiteral("%1 %2 %3|").arg(c.name).arg(c.type).arg(c.size);
    out += u'\n';
    for (const QVariantList& row : table.rows) {
        QStringList cells;
        for (const QVariant& v : row) cells.append(valueText(v));
        out += cells.join(u'|') + u'\n';
    }
    return out;
}

Verdict Comparer::compare(const QString& path) {
    Verdict v;
    // Only raises the verdict, and of equal outcomes keeps the first detail. After LibmdbFailed on
    // one table, PagesRefused on the next changes nothing, since 1 is below 2, while a Difference,
    // 3, replaces it.
    auto worse = [&](Outcome o, const QString& detail) {
        if (int(o) > int(v.outcome) || (o == v.outcome && v.detail.isEmpty())) {
            v.outcome = o;
            v.detail = detail;
        }
    };
    const db::OpenResult byLibmdb = m_libmdb.open(path);
    if (!byLibmdb.ok()) {
        m_libmdb.close();
        return {Outcome::LibmdbFailed, QStringLiteral("libmdb: ") + byLibmdb.error()};
    }
    // Taken after libmdb's open, so a fault of its helper is not charged to the page reader.
    quint64 faults = faultsSoFar();
    const db::OpenResult byPages = m_pages.open(path);
    if (!byPages.ok()) {
        const bool crashed = faultsSoFar() != faults;
        m_libmdb.close();
        m_pages.close();
        return {crashed ? Outcome::Difference : Outcome::PagesRefused,
                QStringLiteral("pages open: ") + byPages.error()};
    }
    if (byPages->tables != byLibmdb->tables)
        worse(Outcome::Difference,
              QStringLiteral("other tables: %1 / %2")
                  .arg(byPages->tables.join(u','), byLibmdb->tables.join(u',')));
    for (const QString& name : byLibmdb->tables) {
        const db::ReadResult l = m_libmdb.readTable(name);
        if (l.cause() != db::ReadCause::Ok) {
            worse(Outcome::LibmdbFailed, name + QStringLiteral(": libmdb: ") + l.error());
            continue;
        }
        faults = faultsSoFar();
        const db::ReadResult p = m_pages.readTable(name);
        if (p.cause() != db::ReadCause::Ok) {
            const bool crashed = faultsSoFar() != faults;
            // A refusal must give its reason: an empty error counts as a Difference, just like a
            // helper fault.
            worse(crashed || p.error().isEmpty() ? Outcome::Difference : Outcome::PagesRefused,
                  name + QStringLiteral(": pages: ") + p.error());
            continue;
        }
        const QString a = tableText(*l);
        const QString b = tableText(*p);
        if (a == b) continue;
        const QStringList la = a.split(u'\n'), lb = b.split(u'\n');
        qsizetype line = 0;
        while (line < la.size() && line < lb.size() && la[line] == lb[line]) ++line;
        worse(Outcome::Difference,
              QStringLiteral("%1: %2 rows by libmdb, %3 by pages; first difference at line %4:\n"
                             "  libmdb: %5\n  pages:  %6")
                  .arg(name)
                  .arg(l->rows.size())
                  .arg(p->rows.size())
                  .arg(line)
                  .arg(la.value(line).left(300), lb.value(line).left(300)));
    }
    m_libmdb.close();
    m_pages.close();
    return v;
}

QList<Base> ownBases(const QString& bin, QString* why) {
    QList<Base> bases;
    QTemporaryDir out;
    QProcess p;
    p.start(bin + QStringLiteral("/korvel-base"), {QStringLiteral("demo"), out.path()});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *why = QStringLiteral("korvel-base demo failed: ") +
               QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    for (const QString& name : {QStringLiteral("bl_base.mdb"), QStringLiteral("fiz_norm.mdb")}) {
        const QByteArray bytes = damage::readFile(out.path() + QStringLiteral("/DB/") + name);
        if (bytes.isEmpty()) {
            *why = QStringLiteral("korvel-base demo wrote no DB/") + name;
            return {};
        }
        bases.append({name.chopped(4), bytes});
    }
    bases.append({QStringLiteral("sample"), damage::sampleBase()});

    jet::Database db;
    // A fixed time keeps this input the same from run to run, which seed and index need to name a
    // mutant again.
    db.created = QDateTime(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());
    db.tables.append(everyTypeTable(120));
    jet::Table small;
    small.name = QStringLiteral("Short");
    small.columns = {{QStringLiteral("k"), jet::ColumnType::Long},
                     {QStringLiteral("t"), jet::ColumnType::Text},
                     {QStringLiteral("f"), jet::ColumnType::Boolean}};
    // Nulls fall alone and together: row 4 has no k, row 3 no t, rows 0, 12 and 24 neither, while
    // f always has a value.
    for (int i = 0; i < 30; ++i)
        small.rows.append({i % 4 == 0 ? QVariant() : QVariant(qint64(i)),
                           i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("т%1").arg(i)),
                           QVariant(i % 2 == 0)});
    db.tables.append(small);
    QString error;
    const QByteArray paged = jet::encodeDatabase(db, &error);
    if (!error.isEmpty()) {
        *why = QStringLiteral("the paged base: ") + error;
        return {};
    }
    bases.append({QStringLiteral("paged"), paged});
    return bases;
}

Run runMutant(Comparer& comparer, const Base& base, const damage::Mutator& mutator, quint32 seed,
              quint32 index, const QString& dir) {
    const damage::Mutator::Mutant m = mutator.make(seed, index);
    const QString path =
        QDir(dir).filePath(QStringLiteral("%1-%2-%3.mdb").arg(base.name).arg(seed).arg(index));
    Run run;
    if (!damage::writeFile(path, m.bytes)) {
        // An unwritten mutant was never compared; as a Difference it fails the test instead of
        // passing as LibmdbFailed.
        run.outcome = Outcome::Difference;
        run.line = QStringLiteral("%1 cannot be written").arg(path);
        return run;
    }
    const Verdict v = comparer.compare(path);
    QFile::remove(path);
    run.outcome = v.outcome;
    run.line = QStringLiteral("%1 seed %2 index %3 [%4] %5: %6")
                   .arg(base.name)
                   .arg(seed)
                   .arg(index)
                   .arg(damage::Mutator::kindName(m.kind), m.how, v.detail);
    return run;
}

}  // namespace korvel::test::differential
