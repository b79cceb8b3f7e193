#include "db/tablereader.h"

#include "db/libmdbreader.h"
#include "db/readerstats.h"
#include "db/supervisedreader.h"

namespace korvel::db {

QString jetTypeName(int type) {
    switch (JetType(type)) {
        case JetType::Boolean:
            return QStringLiteral("boolean");
        case JetType::Byte:
            return QStringLiteral("byte");
        case JetType::Integer:
            return QStringLiteral("integer");
        case JetType::Long:
            return QStringLiteral("long");
        case JetType::Currency:
            return QStringLiteral("currency");
        case JetType::Single:
            return QStringLiteral("single");
        case JetType::Double:
            return QStringLiteral("double");
        case JetType::DateTime:
            return QStringLiteral("datetime");
        case JetType::Binary:
            return QStringLiteral("binary");
        case JetType::Text:
            return QStringLiteral("text");
        case JetType::Ole:
            return QStringLiteral("ole");
        case JetType::Memo:
            return QStringLiteral("memo");
        case JetType::Guid:
            return QStringLiteral("guid");
        case JetType::Numeric:
            return QStringLiteral("numeric");
        case JetType::Complex:
            return QStringLiteral("complex");
    }
    return QStringLiteral("type%1").arg(type);
}

QString foldedKey(const QString& text) {
    QString out;
    out.reserve(text.size());
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), p[i + 1]);
            ++i;
        }
        const char32_t folded =
            c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(folded)) {
            out.append(QChar(QChar::highSurrogate(folded)));
            out.append(QChar(QChar::lowSurrogate(folded)));
        } else {
            out.append(QChar(char16_t(folded)));
        }
    }
    return out;
}

ReaderStats& readerStats() {
    static ReaderStats stats;
    return stats;
}

namespace {
TableReaderFactory& installedFactory() {
    static TableReaderFactory factory;
    return factory;
}
}  // namespace

std::unique_ptr<TableReader> createTableReader() {
    if (installedFactory()) return installedFactory()();
    // libmdb crashes or loops on some damaged files: it runs in a helper.
    return std::make_unique<SupervisedReader>();
}

void setTableReaderFactory(TableReaderFactory factory) {
    installedFactory() = std::move(factory);
}

Result<QList<TableData>> readWholeFile(const QString& path, const QString& only) {
    using Tables = Result<QList<TableData>>;
    auto reader = createTableReader();
    OpenResult opened = reader->open(path);
    if (!opened.ok) return Tables::failure(opened.error);
    QStringList names = opened.tables;
    if (!only.isEmpty()) {
        names.clear();
        for (const QString& name : opened.tables) {
            if (name.compare(only, Qt::CaseInsensitive) == 0) names.append(name);
        }
        if (names.isEmpty()) return Tables::failure(QStringLiteral("нет таблицы '%1'").arg(only));
    }
    QList<TableData> tables;
    for (const QString& name : names) {
        ReadResult read = reader->readTable(name);
        if (read.status != ReadResult::Ok)
            return Tables::failure(
                QStringLiteral("таблица '%1' не читается: %2").arg(name, read.error));
        tables.append(std::move(read.table));
    }
    return tables;
}

}  // namespace korvel::db
