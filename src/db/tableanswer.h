#pragma once

// The helper's answer to a table request (readerprotocol.h), taken frame by
// frame as it arrives: for Schema the head alone; for Rows the head, the
// rows in chunks and the end that gives the answer's final cause. Every
// frame is held to what the head said (the kind expected, no more rows than
// it counted, all of them when the end says Ok) and to what this side takes
// of one answer once decoded: a helper that lies cannot make the server
// misread or allocate past it.

#include "jetwire/tablereader.h"

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace korvel::db {

// What one frame of an answer does to the exchange under way.
enum class AnswerStep {
    More,       // taken; more frames belong to the answer
    Complete,   // taken; the answer is whole
    Malformed,  // not a frame this answer may have here: the helper is not trusted further
    TooLarge,   // its rows would take more than this side takes of one answer
};

class TableAnswer {
public:
    // With chunk, each chunk's rows go to it as they come (the head given
    // with them) instead of into the result.
    using RowChunk = std::function<void(const TableData& head, QList<QVariantList>& rows)>;
    // decodedLimit: what the rows may take here, roughly, all chunks
    // together.
    TableAnswer(bool rowsAnswer, qint64 decodedLimit, const RowChunk* chunk = nullptr);

    AnswerStep take(std::uint8_t kind, const QByteArray& payload);
    // The answer, once take has said Complete.
    ReadResult result();

private:
    AnswerStep takeHead(std::uint8_t kind, const QByteArray& payload);
    AnswerStep takeChunk(const QByteArray& payload);

    bool m_rowsAnswer;
    qint64 m_decodedLimit;
    const RowChunk* m_chunk;
    bool m_headSeen = false;
    ReadCause m_cause = ReadCause::Failed;
    QString m_error;
    TableData m_table;
    qsizetype m_expected = 0;
    qsizetype m_rowsTaken = 0;  // the rows that came, kept or handed over
    qint64 m_decoded = 0;
    QList<QVariantList> m_chunkRows;
};

}  // namespace korvel::db
