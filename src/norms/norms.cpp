#include "norms.h"

#include "base/environment.h"
#include "base/failure.h"
#include "db/dbase.h"

namespace korvel {

namespace {

// The columns of a norms row and where each goes; other columns are ignored.
struct Column {
    QString name;
    QString NormsRow::*value;
};
const Column kColumns[] = {
    {QStringLiteral("Код"), &NormsRow::code},         {QStringLiteral("Group"), &NormsRow::group},
    {QStringLiteral("KFA"), &NormsRow::kfa},          {QStringLiteral("Vozr"), &NormsRow::age},
    {QStringLiteral("En"), &NormsRow::energy},        {QStringLiteral("bel"), &NormsRow::protein},
    {QStringLiteral("BG"), &NormsRow::animalProtein}, {QStringLiteral("Gir"), &NormsRow::fat},
    {QStringLiteral("Ug"), &NormsRow::carbohydrates}, {QStringLiteral("PV"), &NormsRow::pv},
};

}  // namespace

std::vector<NormsRow> ReadNorms(const QString& table) {
    std::vector<NormsRow> rows;
    if (env().NormBaseNum == -1) return rows;
    SetActBase(QString::number(env().NormBaseNum));
    // table is "man" or "girl", never a client's text.
    rsQuery(QStringLiteral("SELECT * FROM ") + table);
    // The count is taken once; a failed query leaves an empty set (count 0).
    const int n = rsCount();
    rows.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        NormsRow row;
        for (const Column& column : kColumns) {
            const std::optional<Field> field = flGet(column.name);
            // flGet has shown why; reading the value of no field fails here
            // and the failure goes to the dispatcher.
            if (!field) throw Failure::objectNotSet();
            row.*column.value = field->text();
        }
        rows.push_back(std::move(row));
        rsNext();
    }
    return rows;
}

}  // namespace korvel
