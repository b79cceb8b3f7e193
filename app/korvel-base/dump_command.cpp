// korvel-base dump [--password P] [--reader=auto|libmdb|pages] FILE.mdb [TABLE]
#include "commands.h"
#include "progress.h"
#include "spec/dumpwriter.h"
#include "spec/jsonspec.h"

#include "db/jetheader.h"
#include "db/supervisedreader.h"
#include "jetwire/tablereader.h"

#include <QFileInfo>
#include <QJsonValue>

#include <cstdio>
#include <optional>

namespace {

constexpr char kHelp[] =
    "usage: korvel-base dump [--password P] [--reader=auto|libmdb|pages] FILE.mdb [TABLE]\n"
    "\n"
    "Prints every user table of the Access (Jet 3 or Jet 4) file FILE.mdb, or only\n"
    "TABLE, in the JSON form that `korvel-base tables` reads, so that `tables` then\n"
    "`dump` gives back the input. Columns of the types text, memo, long, integer,\n"
    "double, boolean and datetime are printed under those names; others (byte,\n"
    "single, currency, numeric, ole, binary, guid) under their Jet type's name,\n"
    "numbers as numbers and bytes as base64. Nothing is unscrambled.\n"
    "\n"
    "--reader says who reads the rows: auto (the default) as the servers read them,\n"
    "our page reader for Jet 4 files and libmdb for the others; libmdb, libmdb\n"
    "alone; pages, the page reader alone (a file it does not read, Jet 3 or with\n"
    "encrypted pages, is an error). The same file gives the same JSON from each,\n"
    "or an error: compare them when a reply is in doubt.\n"
    "\n"
    "A file protected by a database password is read only with --password P.\n"
    "Tables are printed as they are read: should one fail part way, the output\n"
    "stops there, short of the JSON's end, and the status is 1.\n";

constexpr char kExitStatus[] =
    "Exit status: 0 printed; 1 the file cannot be read (or the password is wrong);\n"
    "64 a bad command line.\n";

struct DumpOptions : CommandFlags {
    std::optional<QString> password;
    korvel::db::RowSource rows = korvel::db::RowSource::Auto;
};

const korvel::Option<DumpOptions> kOptions[] = {
    helpOption<DumpOptions>(),
    {{"password", 0, "P", "the database password of a protected file"},
     [](DumpOptions& o, const QString& v) {
         o.password = v;
         return QString();
     }},
    {{"reader", 0, "auto|libmdb|pages", "who reads the rows (default auto, see above)"},
     [](DumpOptions& o, const QString& v) {
         if (v == QLatin1String("auto"))
             o.rows = korvel::db::RowSource::Auto;
         else if (v == QLatin1String("libmdb"))
             o.rows = korvel::db::RowSource::Libmdb;
         else if (v == QLatin1String("pages"))
             o.rows = korvel::db::RowSource::Pages;
         else
             return QStringLiteral("expected auto, libmdb or pages, got \"%1\"").arg(v);
         return QString();
     }},
};

// A dump reads each table whole, as one answer of the reader helper, so the
// servers' budget for one answer (64 MiB) would refuse a large table. Its
// budget is this many times the file's size instead (never less than the
// servers'): a table of a sound file takes on the wire at most about nine
// times its stored bytes (a Byte column: 1 byte stored, 9 sent), while a
// damaged file whose memos all point into one long chain is still refused
// before it fills the memory of this process.
constexpr qint64 kAnswerBytesPerFileByte = 16;

korvel::db::SupervisedReader::Limits dumpLimits(const QString& path) {
    korvel::db::SupervisedReader::Limits limits = korvel::db::SupervisedReader::defaultLimits();
    limits.answerBytes = qMax(limits.answerBytes, kAnswerBytesPerFileByte * QFileInfo(path).size());
    return limits;
}

void fail(const QString& text) {
    std::fprintf(stderr, "korvel-base dump: %s\n", text.toUtf8().constData());
}

// Maps a Jet column type to the type the JSON form can carry, or to nullopt. The nullopt is what
// makes tableJson fall back on the Jet type's own name and on foreignValue, so a type added here
// must also be one that valueToJson handles.
std::optional<korvel::jet::ColumnType> writerType(int jetType) {
    using korvel::db::JetType;
    using korvel::jet::ColumnType;
    switch (JetType(jetType)) {
        case JetType::Text:
            return ColumnType::Text;
        case JetType::Memo:
            return ColumnType::Memo;
        case JetType::Long:
            return ColumnType::Long;
        case JetType::Integer:
            return ColumnType::Integer;
        case JetType::Double:
            return ColumnType::Double;
        case JetType::Boolean:
            return ColumnType::Boolean;
        case JetType::DateTime:
            return ColumnType::DateTime;
        default:
            return std::nullopt;
    }
}

// A value of a column the generic form has no type for, or one the writer's
// form cannot carry (a date outside Access's range comes as its number).
QJsonValue foreignValue(const QVariant& v) {
    if (v.isNull()) return QJsonValue::Null;
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool();
        // Both integer widths share one path through the 64-bit form, so a narrower value is
        // widened and not changed.
        case QMetaType::LongLong:
        case QMetaType::Int:
            return v.toLongLong();
        case QMetaType::Double:
            return v.toDouble();
        case QMetaType::QByteArray:
            // Base64 is pure ASCII, so reading it as Latin-1 is exact.
            return QString::fromLatin1(v.toByteArray().toBase64());
        default:
            return v.toString();
    }
}

// The values of one row as the generic form prints them.
void rowValues(const QVariantList& row, const QList<std::optional<korvel::jet::ColumnType>>& types,
               QList<QJsonValue>* values) {
    values->clear();
    for (qsizetype i = 0; i < types.size(); ++i) {
        const QVariant v = i < row.size() ? row[i] : QVariant();
        const bool carried = types[i] && (*types[i] != korvel::jet::ColumnType::DateTime ||
                                          v.isNull() || v.typeId() == QMetaType::QDateTime);
        values->append(carried ? korvel::spec::valueToJson(v, *types[i]) : foreignValue(v));
    }
}

bool writeOut(const QByteArray& text) {
    return std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size());
}

// Prints the tables named as they are read, a chunk of rows at a time: the
// rows are never all held. "" when all are printed, else why not (the
// output then stops where it was, short of the document's end).
QString dumpTables(korvel::db::SupervisedReader& reader, const QStringList& names,
                   ProgressLine& progress) {
    korvel::spec::DumpWriter out(writeOut);
    QList<QJsonValue> values;
    for (qsizetype t = 0; t < names.size(); ++t) {
        const QString& name = names[t];
        QList<std::optional<korvel::jet::ColumnType>> types;
        bool begun = false;
        qint64 rows = 0;
        auto begin = [&](const korvel::db::TableData& head) {
            if (begun) return;
            begun = true;
            QList<korvel::spec::DumpWriter::ColumnHead> columns;
            for (const auto& c : head.columns) {
                const auto type = writerType(c.type);
                types.append(type);
                columns.append({c.name, type ? korvel::spec::typeName(*type)
                                             : korvel::db::jetTypeName(c.type)});
            }
            out.beginTable(head.name, columns);
        };
        const korvel::db::ReadResult read = reader.readRowsInChunks(
            name, korvel::db::RowRequest{},
            [&](const korvel::db::TableData& head, QList<QVariantList>& chunk) {
                begin(head);
                for (const QVariantList& row : chunk) {
                    rowValues(row, types, &values);
                    out.row(values);
                }
                rows += chunk.size();
                progress.show(QStringLiteral("table %1 of %2, %3: %4 rows")
                                  .arg(t + 1)
                                  .arg(names.size())
                                  .arg(name)
                                  .arg(rows));
            });
        if (read.status != korvel::db::ReadResult::Ok)
            return QStringLiteral("таблица '%1' не читается: %2").arg(name, read.error);
        begin(read.table);  // a table without rows
        if (!out.endTable()) break;
    }
    if (!out.finish()) return QStringLiteral("cannot write the output");
    return {};
}

}  // namespace

int dumpCommand(const QStringList& arguments) {
    DumpOptions options;
    QStringList args;
    if (const QString fault = korvel::parseOptions(kOptions, arguments, options, &args);
        !fault.isEmpty())
        return usageError("dump", fault);
    if (options.help) return printHelp(kHelp, korvel::optionsHelp(kOptions), kExitStatus);
    if (const int status = checkArguments("dump", args, 1, 2, "FILE.mdb [TABLE]")) return status;
    const std::optional<QString>& password = options.password;
    const korvel::db::RowSource rows = options.rows;
    const QString path = args[0];
    const QString only = args.size() > 1 ? args[1] : QString();

    const auto header = korvel::db::readJetHeader(path);
    if (!header) {
        fail(path + QStringLiteral(": ") + header.error());
        return 1;
    }
    if (!header->password.isEmpty() && header->password != password.value_or(QString())) {
        fail(password ? path + QStringLiteral(": wrong database password")
                      : path + QStringLiteral(": the file is protected by a database password; "
                                              "give it with --password"));
        return 1;
    }
    // Every reader runs in the supervised helper: libmdb may crash or loop on
    // a damaged file.
    korvel::db::SupervisedReader reader(dumpLimits(path),
                                        korvel::db::SupervisedReader::helperProgram(), rows);
    const korvel::db::OpenResult opened = reader.open(path);
    if (!opened.ok) {
        fail(path + QStringLiteral(": ") + opened.error);
        return 1;
    }
    QStringList names = opened.tables;
    if (!only.isEmpty()) {
        names.clear();
        for (const QString& name : opened.tables)
            if (name.compare(only, Qt::CaseInsensitive) == 0) names.append(name);
        if (names.isEmpty()) {
            fail(path + QStringLiteral(": ") + QStringLiteral("нет таблицы '%1'").arg(only));
            return 1;
        }
    }
    ProgressLine progress("korvel-base dump");
    const QString why = dumpTables(reader, names, progress);
    progress.clear();
    if (!why.isEmpty()) {
        std::fflush(stdout);
        fail(path + QStringLiteral(": ") + why);
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
