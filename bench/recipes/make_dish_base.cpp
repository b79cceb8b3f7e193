// Writes a dish base of the usual shape at any size, row by row through the
// Jet writer's row sources, so that it never holds the rows:
//
//   bench_make_dish_base OUT.mdb GROUPS ROWS_PER_GROUP
//
// Base_ID lists the groups "Группа 1" … with their tables "Dish_1" …; each
// table holds ROWS_PER_GROUP / 15 recipes "Рецепт 00001" … of 15 rows: the dish
// row bld0001, four products under it, the semi-finished pfx0002 with four
// products, and pfx0003 nested in pfx0002 with four more. Every value is
// scrambled with the installation's FieldKey, as korvel-base demo does it; the
// composition memos hold all 98 places and take 8–9 KB each as Jet stores them
// (two bytes per character: the scrambled text is digits only but longer than
// Jet compresses). Prints the file's size, the time and the peak memory.
#include "base/environment.h"
#include "base/numbers.h"
#include "jet/jetwriter.h"
#include "jetwire/scrambledform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace korvel;

constexpr int kRowsPerRecipe = 15;
constexpr int kPlaces = 98;

// A small deterministic generator: the same base for the same arguments.
struct Random {
    quint64 state;
    quint32 next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
    double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 2147483648.0); }
};

QString fixed(double v, int decimals) {
    QString s = QString::number(v, 'f', decimals);
    s.replace(u'.', u',');
    return s;
}

// The composition list of a line. Product rows carry amounts (places 0–15 as
// the server reads them, 24–97 the rest of the record); dish and semi-finished
// rows per-cent factors. Decimals are added to the places the server does not
// read until the plain text has `target` characters.
QString composition(Random& rnd, bool product, double netto, int target) {
    QStringList values(kPlaces);
    std::vector<double> v(kPlaces, 0.0);
    std::vector<int> decimals(kPlaces, 0);
    if (product) {
        const double k = netto / 100.0;
        const double bel = rnd.uniform(0.5, 25) * k, gir = rnd.uniform(0.1, 30) * k;
        const double md = rnd.uniform(0, 15) * k, kr = rnd.uniform(0, 60) * k;
        const double voda = rnd.uniform(10, 85) * k;
        const bool animal = rnd.next() % 2;
        v[0] = std::max(0.0, netto - voda);
        v[1] = bel;
        v[2] = animal ? bel : 0;
        v[3] = animal ? 0 : bel;
        v[4] = gir;
        v[5] = animal ? gir : 0;
        v[6] = animal ? 0 : gir;
        v[7] = md;
        v[8] = kr;
        v[9] = rnd.uniform(0, 3) * k;
        for (int p = 10; p <= 15; ++p) v[p] = rnd.uniform(0, 2) * k;
        for (int p = 24; p < kPlaces; ++p) v[p] = rnd.uniform(0, 200) * k;
        v[38] = (bel * 4 + gir * 9 + (md + kr) * 4);
        v[39] = voda;
        for (int p = 0; p < kPlaces; ++p) decimals[p] = (p >= 16 && p <= 23) ? 0 : 2;
    } else {
        for (int p = 0; p < kPlaces; ++p) {
            v[p] = (p >= 16 && p <= 23) ? 0 : (p < 16 ? std::round(rnd.uniform(80, 100)) : 100);
            decimals[p] = (p >= 16 && p <= 23) ? 0 : 1;
        }
    }
    int length = (kPlaces - 1) * 5;  // the separators "<Str>"
    for (int p = 0; p < kPlaces; ++p) {
        values[p] = decimals[p] == 0 && v[p] == 0 ? QStringLiteral("0") : fixed(v[p], decimals[p]);
        length += int(values[p].size());
    }
    for (int round = 0; round < 8 && length < target; ++round)
        for (int p = 24; p < kPlaces && length < target; ++p) {
            const QString longer = fixed(v[p], ++decimals[p]);
            length += int(longer.size() - values[p].size());
            values[p] = longer;
        }
    return values.join(QStringLiteral("<Str>"));
}

// The rows of one group's table, one recipe at a time.
class GroupSource {
public:
    GroupSource(int group, qint64 rows) : m_rows(rows), m_rnd{quint64(group) * 7919 + 17} {}

    bool next(jet::Row& row) {
        if (m_given == m_rows) return false;
        const int line = int(m_given % kRowsPerRecipe);
        if (line == 0) ++m_recipe;
        ++m_given;
        row = jet::Row(28);
        fill(line, row);
        return true;
    }

    static QString recipeName(qint64 recipe) {
        return QStringLiteral("Рецепт %1").arg(recipe, 5, 10, QLatin1Char('0'));
    }

private:
    static QVariant code(const QString& plain) { return Set_Code(plain); }

    void fill(int line, jet::Row& row) {
        // Line 0 the dish, 5 pfx0002 under it, 10 pfx0003 under pfx0002; the
        // products between belong to the nearest of these above them.
        const int kind = line == 0 ? 0 : (line == 5 || line == 10) ? 1 : 2;
        const QString parent = line < 5    ? QStringLiteral("bld0001")
                               : line < 10 ? QStringLiteral("pfx0002")
                                           : QStringLiteral("pfx0003");
        const int target = 1010 + int(m_rnd.next() % 110);
        auto set = [&](int column, const QVariant& value) { row[column - 1] = value; };
        set(1, code(recipeName(m_recipe)));
        set(4, code(QStringLiteral("0")));
        set(5, code(QStringLiteral("0")));
        set(14, code(QString::number(line + 1)));
        set(26, code(QStringLiteral("01.09.2023")));
        set(27, code(QStringLiteral("1")));
        if (kind == 0) {
            const QString name = QStringLiteral("Блюдо номер %1 из группы").arg(m_recipe);
            set(2, code(QStringLiteral("250")));
            set(3, code(QString::number(m_recipe)));
            set(4, code(QStringLiteral("1")));
            set(7, code(QStringLiteral("Отпускают в порционной посуде")));
            set(13, code(QStringLiteral("0")));
            set(15, code(QStringLiteral("bld0001")));
            set(16, QStringLiteral("0"));
            set(17, QStringLiteral("0"));
            set(18, QStringLiteral("0"));
            set(19, code(QStringLiteral("ТТК 2023")));
            set(20, code(name.left(20)));
            set(21, code(name));
            set(22, code(QStringLiteral("1")));
            set(23, code(composition(m_rnd, false, 0, target)));
            set(25, QStringLiteral("0"));
        } else if (kind == 1) {
            const QString semi = line == 5 ? QStringLiteral("pfx0002") : QStringLiteral("pfx0003");
            const QString name = QStringLiteral("Полуфабрикат %1").arg(semi);
            set(2, code(QStringLiteral("120")));
            set(13, code(line == 5 ? QStringLiteral("bld0001") : QStringLiteral("pfx0002")));
            set(15, code(semi));
            set(16, QStringLiteral("0"));
            set(17, QStringLiteral("0"));
            set(18, code(QStringLiteral("120")));
            set(20, code(name));
            set(21, code(name));
            set(23, code(composition(m_rnd, false, 0, target)));
            set(25, QStringLiteral("1"));
        } else {
            const int number = 1 + int(m_rnd.next() % 900);
            const double netto = std::round(m_rnd.uniform(5, 80) * 10) / 10;
            const double brutto = std::round(netto * m_rnd.uniform(1.0, 1.3) * 10) / 10;
            const QString name = QStringLiteral("Продукт %1").arg(number);
            set(3, code(QString()));
            set(13, code(parent));
            set(15, code(QStringLiteral("pro") + QString::number(number).rightJustified(4, u'0')));
            set(16, code(QString::number(number)));
            set(17, code(writeNumber(brutto)));
            set(18, code(writeNumber(netto)));
            set(20, code(name));
            set(21, code(name));
            set(23, code(composition(m_rnd, true, netto, target)));
            set(25, QString());
        }
    }

    qint64 m_rows;
    qint64 m_given = 0;
    qint64 m_recipe = 0;
    Random m_rnd;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool groupsOk = false, rowsOk = false;
    const int groups = args.size() == 3 ? args[1].toInt(&groupsOk) : 0;
    const qint64 rows = args.size() == 3 ? args[2].toLongLong(&rowsOk) : 0;
    if (!groupsOk || !rowsOk || groups < 1 || rows < kRowsPerRecipe) {
        std::fputs("usage: bench_make_dish_base OUT.mdb GROUPS ROWS_PER_GROUP\n", stderr);
        return 2;
    }
    QString keySource;
    const std::optional<QString> key = loadFieldKeyText(&keySource);
    const std::optional<int> offset = key ? keyOffsetFromText(*key) : std::nullopt;
    if (!offset) {
        std::fputs("bench_make_dish_base: no usable FieldKey (KORVEL_FIELDKEY or korvel.conf)\n",
                   stderr);
        return 1;
    }
    env().KeyOffset = *offset;
    const qint64 perGroup = rows / kRowsPerRecipe * kRowsPerRecipe;

    using jet::ColumnType;
    jet::StreamedDatabase db;
    auto group = std::make_shared<int>(0);
    db.tables.append(
        {QStringLiteral("Base_ID"),
         {{QStringLiteral("BD_Name"), ColumnType::Text},
          {QStringLiteral("BD_Table"), ColumnType::Text}},
         [groups, group](jet::Row& row) {
             if (*group == groups) return false;
             ++*group;
             row = {QStringLiteral("Группа %1").arg(*group), QStringLiteral("Dish_%1").arg(*group)};
             return true;
         }});
    QList<jet::Column> columns;
    for (int c = 1; c <= 28; ++c)
        columns.append(
            {QStringLiteral("l%1").arg(c), c == 23 ? ColumnType::Memo : ColumnType::Text});
    for (int g = 1; g <= groups; ++g) {
        auto source = std::make_shared<GroupSource>(g, perGroup);
        db.tables.append({QStringLiteral("Dish_%1").arg(g), columns,
                          [source](jet::Row& row) { return source->next(row); }});
    }
    QElapsedTimer timer;
    timer.start();
    const QString error = jet::writeDatabase(db, args[0]).error();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_make_dish_base: %s\n", error.toUtf8().constData());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("wrote %s: %d groups x %lld rows, %.2f GB in %.1f s, writer peak RSS %.0f MB\n",
                args[0].toUtf8().constData(), groups, static_cast<long long>(perGroup),
                QFileInfo(args[0]).size() / 1e9, timer.elapsed() / 1000.0,
                usage.ru_maxrss / 1024.0);
    return 0;
}
