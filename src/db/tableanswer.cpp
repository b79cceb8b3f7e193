/*
 * Checks and assembles one table answer, fed to take a frame at a time. The first frame must be
 * the head, whose row count and columns bound the chunks that follow until the end frame. Rows
 * gather in the table or pass to the caller's function, and result is read after Complete.
 */
#include "db/tableanswer.h"

#include "jetwire/readerprotocol.h"

namespace korvel::db {

namespace {
// The rows' room here, roughly: a list and its values a row (a value takes a
// QVariant, whatever its bytes on the wire), a text's characters twice its
// bytes at most.
constexpr qint64 kRowCost = 32;
constexpr qint64 kValueCost = qint64(sizeof(QVariant));
}  // namespace

TableAnswer::TableAnswer(bool rowsAnswer, qint64 decodedLimit, const RowChunk* chunk)
    : m_rowsAnswer(rowsAnswer), m_decodedLimit(decodedLimit), m_chunk(chunk) {}

AnswerStep TableAnswer::take(std::uint8_t kind, const QByteArray& payload) {
    if (!m_headSeen) return takeHead(kind, payload);
    if (kind == wire::kRowChunk) return takeChunk(payload);
    if (kind != wire::kTableEnd) return AnswerStep::Malformed;
    const std::optional<wire::TableEnd> end = wire::decodeTableEnd(payload);
    if (!end) return AnswerStep::Malformed;
    // An end with a failing cause may come early: with 500 rows announced and 300 taken it
    // completes the answer, while Ok there is malformed.
    if (end->cause == ReadCause::Ok && m_rowsTaken != m_expected) return AnswerStep::Malformed;
    m_cause = end->cause;
    m_error = end->error;
    return AnswerStep::Complete;
}

AnswerStep TableAnswer::takeHead(std::uint8_t kind, const QByteArray& payload) {
    if (kind != wire::kTableHead) return AnswerStep::Malformed;
    std::optional<wire::TableHead> head = wire::decodeTableHead(payload);
    if (!head) return AnswerStep::Malformed;
    m_headSeen = true;
    // Final for a schema answer; for rows the end frame replaces cause and error.
    m_cause = head->cause;
    m_error = std::move(head->error);
    m_table = std::move(head->table);
    m_expected = qsizetype(head->rowCount);
    if (!m_rowsAnswer) return m_expected == 0 ? AnswerStep::Complete : AnswerStep::Malformed;
    return AnswerStep::More;
}

AnswerStep TableAnswer::takeChunk(const QByteArray& payload) {
    const std::optional<std::uint32_t> count = wire::rowChunkCount(payload);
    const qsizetype width = m_table.columns.size();
    if (!count || m_rowsTaken + qsizetype(*count) > m_expected) return AnswerStep::Malformed;
    // Charged before decoding, so a chunk past the limit never becomes rows. With a 32-byte
    // QVariant, 100 rows of 3 columns in 5000 bytes cost 100 * (32 + 96) + 10000 = 22800.
    m_decoded += qint64(*count) * (kRowCost + kValueCost * width) + 2 * qint64(payload.size());
    if (m_decoded > m_decodedLimit) return AnswerStep::TooLarge;
    QList<QVariantList>& rows = m_chunk ? m_chunkRows : m_table.rows;
    if (m_chunk) rows.clear();
    // The row count is only the helper's claim, so the reservation is capped by what the limit
    // could hold.
    if (!m_chunk && rows.isEmpty())
        rows.reserve(qMin<qint64>(m_expected, m_decodedLimit / (kRowCost + kValueCost * width)));
    if (!wire::decodeRowChunk(payload, width, rows)) return AnswerStep::Malformed;
    m_rowsTaken += qsizetype(*count);
    if (m_chunk) (*m_chunk)(m_table, m_chunkRows);
    return AnswerStep::More;
}

ReadResult TableAnswer::result() {
    if (m_cause != ReadCause::Ok) return ReadResult::failure(m_cause, m_error);
    return ReadResult(std::move(m_table));
}

}  // namespace korvel::db
