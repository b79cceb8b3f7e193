#include "jetreader/libmdbreader.h"

#include "jetreader/columnindex.h"
#include "jetreader/libmdbrows.h"
#include "jetreader/readerstate.h"
#include "jetreader/readguard.h"
#include "jetreader/refusals.h"
#include "jetwire/readerprotocol.h"

#include <limits>
#include <vector>

// The reads of LibmdbReader: whole answers (readRows) and the helper's
// answer sent straight from the pages (sendRows).

namespace korvel::db {

namespace {

// The cracked rows sendRows keeps between counting the rows and sending
// them (a table of 27 columns: some 330 bytes a row).
constexpr std::size_t kKeptRowBytes = 4 * 1024 * 1024;

// Which columns a request converts, as a mask over the table's columns.
std::vector<bool> wantedColumns(const RowRequest& request, qsizetype count) {
    std::vector<bool> wanted(std::size_t(count), request.columns.isEmpty());
    for (int c : request.columns)
        if (c >= 0 && c < count) wanted[std::size_t(c)] = true;
    return wanted;
}

// About what a value takes on the wire (readRows' accounting).
qint64 wireSize(const QVariant& v) {
    if (v.isNull()) return 1;
    if (v.metaType() == QMetaType::fromType<JetText>()) return 5 + v.value<JetText>().bytes.size();
    switch (v.typeId()) {
        case QMetaType::QString:
            return 5 + 2 * qint64(v.toString().size());
        case QMetaType::QByteArray:
            return 5 + qint64(v.toByteArray().size());
        default:
            return 9;
    }
}

}  // namespace

LibmdbReader::LibmdbReader(Rows rows) : m_rows(rows) {}
LibmdbReader::~LibmdbReader() = default;

void LibmdbReader::close() {
    m_handle.reset();
}

void LibmdbReader::setAnswerBudget(qint64 bytes) {
    m_answerBudget = bytes;
}

void LibmdbReader::setReadHooks(ReadHooks hooks) {
    m_hooks = std::move(hooks);
}

ReadResult LibmdbReader::readRows(const QString& name, const RowRequest& request) {
    if (!m_handle) return ReadResult::failure(ReadCause::Failed, QStringLiteral("база не открыта"));
    Handle& h = *m_handle;
    Refusal why;
    if (!startRead(h, &why)) return why.result();
    TableState* state = tableState(h, name, &why);
    if (!state) return why.result();
    TableData data;
    data.name = state->schema.name;
    data.columns = state->schema.columns;
    const qsizetype width = data.columns.size();
    const std::vector<bool> wanted = wantedColumns(request, width);
    if (width == 0) return data;
    const qint64 budget = m_answerBudget < 0 ? std::numeric_limits<qint64>::max() : m_answerBudget;
    qint64 spent = 0;
    // Adds a row's values to the answer; false once it is past the budget.
    auto account = [&](const QVariantList& row) {
        for (const QVariant& v : row) spent += wireSize(v);
        return spent <= budget;
    };
    bool over = false;
    // What makes the table unreadable as libmdb reads it (page reader only).
    QString fault;

    if (h.pages.isOpen()) {
        TableScanner scanner(h.pages, state->layout);
        auto take = [&](RowLocation at) {
            if (over || !scanner.load(at)) return;
            QVariantList row;
            row.reserve(width);
            for (qsizetype c = 0; c < width; ++c)
                row.append(wanted[std::size_t(c)] ? scanner.value(int(c), request.storedTextForm)
                                                  : QVariant());
            over = !account(row);
            data.rows.append(std::move(row));
        };
        const bool keyed = request.keyColumn >= 0 && request.keyColumn < width &&
                           data.columns[request.keyColumn].type == int(JetType::Text);
        if (keyed) {
            ColumnIndex& index = columnIndex(h, *state, request.keyColumn);
            fault = index.fault;
            auto it = index.rows.constFind(foldedKey(request.key));
            if (fault.isEmpty() && it != index.rows.constEnd())
                for (RowLocation at : *it) take(at);
        } else {
            scanner.forEachRow([&](RowLocation at) {
                take(at);
                return !over;
            });
        }
        if (fault.isEmpty()) fault = scanner.fault();
    } else {
        // libmdb reads the rows (Jet 3, encrypted pages): every row is a candidate.
        forEachLibmdbRow(
            h, *state, wanted, [&] { return budget - spent; },
            [&](QVariantList&& row) {
                over = !account(row);
                data.rows.append(std::move(row));
                return !over;
            });
    }
    // A file written meanwhile says more than a fault or the budget: its
    // pages may read otherwise now. A fault says more than the budget: no
    // larger one would make the table readable.
    if (!endedUnchanged(h, m_hooks.beforeCheck, &why.cause, &why.error)) return why.result();
    if (!fault.isEmpty()) return pageReaderRefusal(h.path, state->schema.name, fault).result();
    if (over) return ReadResult::failure(ReadCause::OverBudget, overBudgetError(budget));
    return data;
}

bool LibmdbReader::sendRows(const QString& name, const RowRequest& request,
                            const std::function<bool(const QByteArray&)>& send, bool* sent) {
    *sent = true;
    if (!m_handle || !m_handle->pages.isOpen()) return false;
    Handle& h = *m_handle;
    wire::TableHead head;
    // An answer that ends before its rows: its head, then its end.
    auto answerWithout = [&](ReadCause status, const QString& error) {
        head.cause = status;
        head.error = error;
        *sent = send(wire::tableHeadFrame(head) + wire::tableEndFrame(status, error));
        return true;
    };
    Refusal why;
    if (!startRead(h, &why)) return answerWithout(why.cause, why.error);
    TableState* state = tableState(h, name, &why);
    if (!state) return answerWithout(why.cause, why.error);
    head.table.name = state->schema.name;
    head.table.columns = state->schema.columns;
    const qsizetype width = head.table.columns.size();
    ReadCause status = ReadCause::Ok;
    QString error;
    if (width == 0) {
        endedUnchanged(h, m_hooks.beforeCheck, &status, &error);
        return answerWithout(status, error);
    }
    const std::vector<bool> wanted = wantedColumns(request, width);
    std::vector<bool> coded(std::size_t(width), false);
    for (int c : request.codedColumns) {
        if (c < 0 || c >= width) continue;
        const int type = head.table.columns[c].type;
        coded[std::size_t(c)] = type == int(JetType::Text) || type == int(JetType::Memo);
    }

    // The rows that read whole, in stored order; then their values. Rows
    // are cracked once and kept so, within kKeptRowBytes; rows beyond that
    // (a large table's scan) are cracked again when they are sent. A row
    // that no longer reads then was written meanwhile: the answer is
    // Changed, never one row short.
    TableScanner scanner(h.pages, state->layout);
    std::vector<RowLocation> rows;
    auto candidate = [&](RowLocation at) {
        boundMappedPages(h);
        if (!scanner.load(at)) return;
        rows.push_back(at);
        if ((scanner.keptCount() + 1) * scanner.keptRowBytes() <= kKeptRowBytes)
            scanner.keepLoaded();
    };
    const bool keyed = request.keyColumn >= 0 && request.keyColumn < width &&
                       head.table.columns[request.keyColumn].type == int(JetType::Text);
    QString fault;
    if (keyed) {
        ColumnIndex& index = columnIndex(h, *state, request.keyColumn);
        fault = index.fault;
        auto it = index.rows.constFind(foldedKey(request.key));
        if (fault.isEmpty() && it != index.rows.constEnd())
            for (RowLocation at : *it) candidate(at);
    } else {
        scanner.forEachRow([&](RowLocation at) {
            candidate(at);
            return true;
        });
    }
    if (m_hooks.afterLocate) m_hooks.afterLocate();
    if (fault.isEmpty()) fault = scanner.fault();
    if (!fault.isEmpty()) {
        // A fault found on pages written meanwhile may be the write's: the
        // answer is then Changed, and the next read sees the file as it is.
        if (!endedUnchanged(h, m_hooks.beforeCheck, &status, &error))
            return answerWithout(status, error);
        why = pageReaderRefusal(h.path, state->schema.name, fault);
        return answerWithout(why.cause, why.error);
    }
    // The head goes out in one write with the first chunk.
    head.rowCount = std::uint32_t(rows.size());
    QByteArray headFrame = wire::tableHeadFrame(head);
    const qint64 budget = m_answerBudget < 0 ? std::numeric_limits<qint64>::max() : m_answerBudget;
    qint64 spent = 0;  // the bytes of the frames sent
    std::size_t next = 0;
    while (*sent && status == ReadCause::Ok && next < rows.size()) {
        // With the head in front until it has gone out.
        wire::Encoder e(wire::kRowChunk, headFrame, std::move(h.spareChunk));
        const qint64 ahead = spent + qint64(headFrame.size());
        e.u32(0);  // the count, patched below
        std::uint32_t count = 0;
        while (next < rows.size() && (count == 0 || e.size() < wire::kChunkBytes)) {
            if (next < scanner.keptCount()) {
                scanner.useKept(next);
            } else if (!scanner.load(rows[next])) {
                status = ReadCause::Changed;
                error = QStringLiteral("строка %1:%2 больше не читается")
                            .arg(rows[next].page)
                            .arg(rows[next].row);
                break;
            }
            ++next;
            boundMappedPages(h);
            scanner.limitLongValues(qMax<qint64>(0, budget - ahead - e.size()));
            for (qsizetype c = 0; c < width && status == ReadCause::Ok; ++c) {
                if (!wanted[std::size_t(c)])
                    e.nullValue();
                else if (!scanner.storedValue(int(c), e, coded[std::size_t(c)], request.keyOffset))
                    status = ReadCause::OverBudget;
            }
            if (status == ReadCause::Ok && ahead + e.size() > budget)
                status = ReadCause::OverBudget;
            ++count;
        }
        if (status != ReadCause::Ok) break;  // this chunk is not sent
        // The count sits right after length (4) and kind (1).
        e.patchU32(wire::kChunkCountAt, count);
        QByteArray frame = e.frame();
        spent += frame.size();
        headFrame.clear();
        *sent = send(frame);
        // Room for the usual chunks stays; that of one with a huge memo goes back.
        if (frame.capacity() <= 2 * wire::kChunkBytes) h.spareChunk = std::move(frame);
    }
    if (!*sent) return true;
    // A file written meanwhile says more than the budget: read again, the
    // answer may well be within it.
    const ReadCause seen = status;
    const QString rowError = error;
    if (endedUnchanged(h, m_hooks.beforeCheck, &status, &error)) {
        if (seen == ReadCause::OverBudget) error = overBudgetError(budget);
        // A row that stopped reading on pages that read as before: what was
        // built from them (an index) is read again too.
        if (seen == ReadCause::Changed) h.states.clear();
    }
    if (seen == ReadCause::Changed) error = rowError;  // the first sign is the one told
    *sent = send(headFrame + wire::tableEndFrame(status, error));
    return true;
}

}  // namespace korvel::db
