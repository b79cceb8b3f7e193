/*
 * Builds table contents by arithmetic alone, so that a test can write a table and later compute
 * again what each cell must hold. A small integer hash turns row and column numbers into seeds,
 * and the text and digit generators stretch a seed to the length wanted. everyTypeTable() fills
 * its cells from everyTypeValue(), which is also the reference for checking; dishTable() builds
 * wide rows with long memos. No state is carried between calls, so changing a constant changes the
 * data for every user.
 */
#include "support/jetfixtures.h"

#include <limits>

namespace korvel::test {

namespace {

// Unsigned arithmetic wraps, so the result is the same on every platform. Zero maps to zero.
quint32 mix(quint32 x) {
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

const QStringList& words() {
    static const QStringList w =
        QString::fromUtf8(
            "борщ щи каша котлета пюре свёкла ЁЛКА соль перец Ѐ мясо рыба 12 345 "
            "Съешь ещё этих мягких французских булок да выпей чаю")
            .split(QLatin1Char(' '));
    return w;
}

// Each digit depends only on the seed and its place, so a longer string with the same seed begins
// with the shorter one.
QString digits(quint32 seed, int n) {
    QString s;
    s.reserve(n);
    for (int i = 0; i < n; ++i) s.append(QChar(u'0' + mix(seed + quint32(i) * 2654435761u) % 10));
    return s;
}

}  // namespace

QString cyrillicText(quint32 seed, int n) {
    QString s;
    s.reserve(n + 16);
    quint32 k = seed;
    while (s.size() < n) {
        // Adding 1 keeps seed 0 from getting stuck, since mix(0) is 0 and would pick the first
        // word for ever.
        k = mix(k + 1);
        s += words()[int(k % quint32(words().size()))];
        s += QLatin1Char(' ');
    }
    // The last word usually overshoots n and is cut; no character here takes two units, so the cut
    // cannot split one.
    s.truncate(n);
    return s;
}

// The first matching test wins, so the order of the tests is part of the data. QVariant() stands
// for NULL and QString() for an empty text. The factor 131 exceeds the number of columns, which
// keeps the seeds of one row apart from those of the next.
QVariant everyTypeValue(int i, int column) {
    const quint32 seed = quint32(i) * 131u + quint32(column);
    switch (column) {
        case 0:  // Name
            if (i % 17 == 5) return QVariant();
            if (i % 19 == 7) return QString();
            return QStringLiteral("№%1 ").arg(i + 1) + cyrillicText(seed, 1 + int(mix(seed) % 60));
        case 1:  // Note
            // Tested before the NULL rule, so row 500 gets its 255 characters although 500 % 7 is
            // 3.
            if (i % 100 == 0) return cyrillicText(seed, 255);
            if (i % 7 == 3) return QVariant();
            if (i % 2 == 0)
                return QStringLiteral("note %1: plain Latin text that compresses").arg(i);
            // The length runs from 0 to 199, so an empty text can come up here too.
            return cyrillicText(seed, int(mix(seed) % 200));
        case 2:  // Body
            // Must come before the NULL rule, which would otherwise take row 0, as 0 % 11 is 0.
            if (i == 0 || i % 1000 == 999) return cyrillicText(seed, 20000);
            if (i % 11 == 0) return QVariant();
            if (i % 13 == 1) return QString();
            switch (i % 5) {
                case 2:
                    return cyrillicText(seed, 1 + int(mix(seed) % 30));  // inline
                case 3:
                    return cyrillicText(seed, 1500);  // one LVAL row
                case 4:
                    return QStringLiteral("Latin memo ").repeated(80);  // compressed, one row
                default:
                    // Remainders 0 and 1 get 2,000 to 3,499 characters, that is 4,000 to 6,998
                    // bytes at two bytes each.
                    return cyrillicText(seed, 2000 + int(mix(seed) % 1500));  // a chain
            }
        case 3:  // Num
            if (i == 1) return std::numeric_limits<qint32>::min();
            if (i == 2) return std::numeric_limits<qint32>::max();
            if (i % 23 == 4) return QVariant();
            // The product wraps at 32 bits and is then read as signed, which spreads the values
            // over both signs.
            return qint32(quint32(i) * 2654435761u);
        case 4:  // Small
            if (i == 1) return qint16(-32768);
            if (i == 2) return qint16(32767);
            if (i % 29 == 6) return QVariant();
            // Stays within 16 bits: row 0 gives -32768 and row 3 gives 111 - 32768 = -32657.
            return int((i * 37) % 65536) - 32768;
        case 5:  // Price
            if (i % 31 == 8) return QVariant();
            // Steps of 0.125 are exact in binary, but the third added to every third row is not,
            // so a loss of precision in storage would show. Values are negative up to about row
            // 2500.
            return (i - 2500) * 0.125 + (i % 3 == 0 ? 1.0 / 3 : 0.0);
        case 6:  // Flag
            return i % 3 == 0;
        case 7:  // Stamp
            if (i % 37 == 9) return QVariant();
            // Row 1 gives 4 January 1990, 02:11:59, because 7919 seconds are 2 hours, 11 minutes
            // and 59 seconds.
            return QDateTime(
                QDate(1990, 1, 1).addDays(i * 3),
                QTime::fromMSecsSinceStartOfDay(int((quint64(i) * 7919u) % 86400u) * 1000),
                Qt::UTC);
    }
    return QVariant();
}

jet::Table everyTypeTable(int rows) {
    using jet::ColumnType;
    jet::Table t;
    t.name = QStringLiteral("Всё_типы");
    // The order must match the case numbers in everyTypeValue(), which knows columns only by
    // position.
    t.columns = {{QStringLiteral("Name"), ColumnType::Text},
                 {QStringLiteral("Note"), ColumnType::Text},
                 {QStringLiteral("Body"), ColumnType::Memo},
                 {QStringLiteral("Num"), ColumnType::Long},
                 {QStringLiteral("Small"), ColumnType::Integer},
                 {QStringLiteral("Price"), ColumnType::Double},
                 {QStringLiteral("Flag"), ColumnType::Boolean},
                 {QStringLiteral("Stamp"), ColumnType::DateTime}};
    t.rows.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        jet::Row r;
        for (int c = 0; c < t.columns.size(); ++c) r.append(everyTypeValue(i, c));
        t.rows.append(r);
    }
    return t;
}

jet::Table dishTable(int rows) {
    jet::Table t;
    t.name = QStringLiteral("Супы");
    for (int k = 1; k <= 28; ++k)
        t.columns.append({QStringLiteral("l%1").arg(k), jet::ColumnType::Text});
    t.columns.append({QStringLiteral("Recipe"), jet::ColumnType::Memo});
    t.rows.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        jet::Row r;
        // Integer division gives rows 0 to 9 the same seed, rows 10 to 19 the next, and so on.
        r.append(digits(quint32(i / 10) * 7u, 12));  // the recipe's key, shared by its lines
        for (int k = 2; k <= 28; ++k) {
            // With 977 above the highest column number, no two cells of neighbouring rows share a
            // seed. About one cell in 23 is NULL, the others hold 8 to 47 digits.
            const quint32 seed = quint32(i) * 977u + quint32(k);
            if (mix(seed) % 23 == 0)
                r.append(QVariant());
            else
                r.append(digits(seed, 8 + int(mix(seed + 1) % 40)));
        }
        // 1,000–3,000 Cyrillic characters: 2–6 KB as UCS-2.
        r.append(cyrillicText(quint32(i), 1000 + int(mix(quint32(i) + 99u) % 2001)));
        t.rows.append(r);
    }
    return t;
}

}  // namespace korvel::test
