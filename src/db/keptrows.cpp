/*
 * Keeps the rows of earlier queries in memory so that an equal request is answered without another
 * read. rowsRead() estimates what a result takes, keyOf() turns a request into a text key, and
 * find() and keep() work on a recency list with a hash of iterators into it. The list, the hash
 * and m_bytes describe the same set of entries and have to change together.
 */
#include "db/keptrows.h"

#include "base/idlerelease.h"

#include <charconv>

namespace korvel::db {

namespace {

void appendNumber(QString& to, int n) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    to.append(QLatin1StringView(digits, end - digits));
}

// Counts two bytes a UTF-16 unit plus fixed overheads. One row of two values, an integer and a
// ten-character string, gives 64 + 64 + 36 = 164, which rowsRead() raises to 205.
qint64 estimatedBytes(const TableData& t) {
    qint64 bytes = 64;
    for (const QVariantList& row : t.rows) {
        bytes += 32 + 16 * qint64(row.size());
        for (const QVariant& v : row) {
            if (v.typeId() == QMetaType::QString)
                bytes += 2 * qint64(v.toString().size()) + 16;
            else if (v.metaType() == QMetaType::fromType<UnscrambledText>())
                bytes += 2 * qint64(v.value<UnscrambledText>().text.size()) + 32;
            else if (v.typeId() == QMetaType::QByteArray)
                bytes += v.toByteArray().size() + 16;
        }
    }
    return bytes;
}

}  // namespace

std::shared_ptr<const RowsRead> rowsRead(TableData data, int keyOffset) {
    auto rows = std::make_shared<RowsRead>();
    rows->data = std::move(data);
    rows->keyOffset = keyOffset;
    // The stored values and a quarter more for the texts decoded from them.
    rows->bytes = estimatedBytes(rows->data) * 5 / 4;
    return rows;
}

QString KeptRows::keyOf(const QString& table, const RowRequest& request) {
    QString key;
    key.reserve(table.size() + request.key.size() + 4 * request.codedColumns.size() + 32);
    key += foldedKey(table);
    key += u'|';
    appendNumber(key, request.keyColumn);
    key += u'|';
    key += foldedKey(request.key);
    key += u'|';
    for (int c : request.columns) {
        appendNumber(key, c);
        key += u',';
    }
    key += u'|';
    appendNumber(key, request.keyOffset);
    key += u'|';
    for (int c : request.codedColumns) {
        appendNumber(key, c);
        key += u',';
    }
    return key;
}

std::shared_ptr<const RowsRead> KeptRows::find(const QString& key) {
    const auto it = m_kept.constFind(key);
    if (it == m_kept.constEnd()) return nullptr;
    // Splicing moves the list node without copying it, so the iterator stored in the hash stays
    // valid.
    m_recency.splice(m_recency.begin(), m_recency, *it);  // now the most recent
    return (*it)->rows;
}

// The key must not be kept already; OpenBase::rows asks find() first. A result above 2 MiB is
// dropped here, before it could push out many small ones.
void KeptRows::keep(const QString& key, std::shared_ptr<const RowsRead> rows) {
    const qint64 bytes = rows->bytes;
    if (bytes > kBudget / 4) return;
    while (!m_recency.empty() && (m_bytes + bytes > kBudget || m_kept.size() >= kEntries)) {
        Kept& oldest = m_recency.back();
        m_bytes -= oldest.bytes;
        // oldest refers into the list, so its key and rows are used before pop_back() destroys the
        // node.
        m_kept.remove(oldest.key);
        releaseWhenIdle(std::move(oldest.rows));
        m_recency.pop_back();
    }
    m_recency.push_front(Kept{key, std::move(rows), bytes});
    m_kept.insert(key, m_recency.begin());
    m_bytes += bytes;
}

void KeptRows::clear() {
    m_kept.clear();
    m_recency.clear();
    m_bytes = 0;
}

}  // namespace korvel::db
