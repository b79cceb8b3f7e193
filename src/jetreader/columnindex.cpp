#include "jetreader/columnindex.h"

#include <time.h>

namespace korvel::db {

namespace {

// What an index costs: its keys and their row places, with the hash's
// overhead, roughly.
qint64 indexEntryBytes(const QString& key) {
    return 2 * key.size() + 64;
}

// Indexes of all tables together are kept within this; the least recently
// used go first. (A group table of 45,000 rows needs about 5 MB.)
constexpr qint64 kIndexBudget = 64LL * 1024 * 1024;

}  // namespace

ColumnIndex& columnIndex(LibmdbReader::Handle& h, TableState& state, int column) {
    if (auto it = state.indexes.find(column); it != state.indexes.end()) {
        if (!it->second.racy || PageCheck::unchanged(it->second.pages)) {
            it->second.lastUse = ++h.useCounter;
            return it->second;
        }
        state.indexes.erase(it);
    }
    const std::size_t firstPage = h.check.pagesUsed();
    ColumnIndex index;
    if (h.opened) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const qint64 since = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - h.opened->mtimeNs;
        index.racy = since >= 0 && since < kRacyNs;
    }
    TableScanner scanner(h.pages, state.layout);
    QString text;
    // Every row is cracked whole, as a read of the table would: a row that
    // read skips is not a candidate, and a fault anywhere in the table
    // refuses the keyed request as it would the read.
    scanner.forEachRow([&](RowLocation at) {
        if (!scanner.load(at) || !scanner.textValue(column, &text)) return true;
        QString key = foldedKey(text);
        auto it = index.rows.find(key);
        if (it == index.rows.end()) {
            index.bytes += indexEntryBytes(key);
            it = index.rows.insert(key, {});
        }
        it->push_back(at);
        index.bytes += qint64(sizeof(RowLocation));
        return true;
    });
    if (index.racy) {
        index.pages = h.check.usedFrom(firstPage);
        index.bytes += qint64(index.pages.size() * sizeof(PageCheck::PageSum));
    }
    // Make room: the least recently used indexes of any table go first.
    auto total = [&] {
        qint64 bytes = 0;
        for (auto& [_, s] : h.states)
            for (auto& [__, i] : s->indexes) bytes += i.bytes;
        return bytes;
    };
    while (total() + index.bytes > kIndexBudget) {
        TableState* oldestState = nullptr;
        int oldestColumn = -1;
        quint64 oldest = ~quint64(0);
        for (auto& [_, s] : h.states)
            for (auto& [c, i] : s->indexes)
                if (i.lastUse < oldest) {
                    oldest = i.lastUse;
                    oldestState = s.get();
                    oldestColumn = c;
                }
        if (!oldestState) break;
        oldestState->indexes.erase(oldestColumn);
    }
    index.fault = scanner.fault();
    index.lastUse = ++h.useCounter;
    return state.indexes.emplace(column, std::move(index)).first->second;
}

}  // namespace korvel::db
