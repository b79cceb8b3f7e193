#pragma once

// The rows an open base has read for its queries, and those it keeps for an
// equal query of the same file state: most recently used first, within a
// byte budget. Internal to the db module (openbase.h).

#include "jetwire/tablereader.h"

#include <QHash>
#include <QString>

#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace korvel::db {

// Rows read for a query, with what readers derived from their values (the
// unscrambled texts): a kept result serves them again without decoding.
struct RowsRead {
    TableData data;
    // What they take, as the budgets of kept rows and of a request count it.
    qint64 bytes = 0;
    // The key offset of the texts that came unscrambled (UnscrambledText):
    // their stored text is made again only when asked for.
    int keyOffset = 0;
    mutable std::vector<QString> derived;  // [row * columns + column], made on first use
    mutable std::vector<bool> derivedValid;

    std::pair<QString*, std::vector<bool>::reference> slot(int row, int column) const {
        const size_t width = size_t(data.columns.size());
        if (derived.empty()) {
            derived.resize(size_t(data.rows.size()) * width);
            derivedValid.assign(derived.size(), false);
        }
        const size_t at = size_t(row) * width + size_t(column);
        return {&derived[at], derivedValid[at]};
    }
};

// The rows a reader gave for a request, sized for the budgets.
std::shared_ptr<const RowsRead> rowsRead(TableData data, int keyOffset);

// Rows kept, most recently used first, within a byte budget; rows larger
// than a quarter of the budget are not kept at all. What is let go of is
// freed once the event loop is idle.
class KeptRows {
public:
    // About 130 recipes: enough for what is asked again soon (a dish's
    // semi-finished products, the list of groups), and small enough that a
    // server just started or a base just changed is soon past filling it;
    // until then every request's rows take fresh memory, a page fault each
    // 4 KB of it.
    static constexpr qint64 kBudget = 8LL * 1024 * 1024;
    static constexpr qsizetype kEntries = 1024;

    // What tells one request's rows from another's.
    static QString keyOf(const QString& table, const RowRequest& request);

    // The rows kept under key, now the most recently used; null when none.
    std::shared_ptr<const RowsRead> find(const QString& key);
    // Keeps rows under key, letting go of the least recently used as the
    // budget needs.
    void keep(const QString& key, std::shared_ptr<const RowsRead> rows);
    void clear();

private:
    struct Kept {
        QString key;
        std::shared_ptr<const RowsRead> rows;
        qint64 bytes = 0;
    };
    using Recency = std::list<Kept>;  // the most recently used first

    Recency m_recency;
    QHash<QString, Recency::iterator> m_kept;  // into m_recency, by keyOf
    qint64 m_bytes = 0;
};

}  // namespace korvel::db
