#include "db/basequery.h"

#include "base/environment.h"
#include "db/readerstats.h"
#include "db/requestscope_p.h"
#include "db/sqlquery.h"

namespace korvel::db {

namespace {

// A read done again after a change, at most this many times per query.
constexpr int kRereads = 3;

// A base changed under a request after an earlier query of it had read it:
// that query's rows may be of the state before. The request runs again (the
// base is opened on its new state by its next query), or on its last attempt
// it is refused.
[[noreturn]] void changedDuringRequest(const OpenBase& base) {
    const RequestScope::State& request = *innermostRequest();
    if (request.attempt < request.attempts) {
        ++readerStats().rereads;
        throw RunRequestAgain{};
    }
    refuse(BaseRefused::Cause::Changing, base.path(), QString(),
           QStringLiteral("файл изменялся во время запроса при каждой из %1 попыток ответа")
               .arg(request.attempts));
}

// Runs a table name or an SQL text on the base's current state; *table is
// the table it names once known.
std::unique_ptr<ResultSet> select(OpenBase& base, const QString& source, const QVariantList& params,
                                  QString* table) {
    SelectQuery query;
    if (isSqlText(source)) {
        query = parseSelect(source, params);
    } else {
        query.table = source;
        query.allColumns = true;
    }
    *table = query.table;
    auto schema = base.schema(query.table);
    // Most of a dish base's text comes unscrambled: a quarter of the bytes
    // to carry, and nothing to decode here.
    auto rows = base.rows(query.table, planRead(query, schema->table, env().KeyOffset));
    if (RequestScope::State* request = innermostRequest()) {
        request->bytes += rows->bytes;
        if (request->bytes > RequestScope::kBudget)
            refuse(BaseRefused::Cause::Damaged, base.path(), query.table,
                   QStringLiteral("строки запроса больше бюджета запроса %1 МиБ (около %2 МиБ)")
                       .arg(RequestScope::kBudget >> 20)
                       .arg(request->bytes >> 20));
    }
    Selection selection = evaluate(query, rows->data);
    auto set = std::make_unique<ResultSet>();
    set->schema = std::move(schema);
    set->table = std::move(rows);
    set->columns = std::move(selection.columns);
    set->rows = std::move(selection.rows);
    set->pos = 0;
    return set;
}

}  // namespace

std::unique_ptr<ResultSet> runSource(OpenBase& base, const QString& source,
                                     const QVariantList& params) {
    RequestScope::State* request = innermostRequest();
    const FileStamp* seen = request ? request->seenStamp(base) : nullptr;
    const bool firstOfBase = !seen;
    for (int reread = 0;; ++reread) {
        base.refresh(request != nullptr);
        if (request) {
            if (firstOfBase)
                request->remember(base);  // read again: the state now
            else if (*seen != base.stamp())
                changedDuringRequest(base);
        }
        QString table;
        try {
            return select(base, source, params, &table);
        } catch (const FileChangedWhileRead&) {
            if (!firstOfBase) changedDuringRequest(base);
            if (reread == kRereads)
                refuse(BaseRefused::Cause::Changing, base.path(), table,
                       QStringLiteral("файл изменялся при каждом из %1 чтений подряд")
                           .arg(kRereads + 1));
            ++readerStats().rereads;
        }
    }
}

}  // namespace korvel::db
