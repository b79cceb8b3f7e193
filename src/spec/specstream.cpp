/*
 * Reads the JSON form of a database in two streaming passes, so that its rows are not all in
 * memory at once. check parses the whole file, tests its shape and values, and keeps only the
 * table heads. database then starts a second parse on a thread of its own, which holds the file to
 * those heads and sends rows in batches through a bounded queue to the row sources it returns. So
 * check must succeed before database, tables must be read in file order, and the StreamedSpec must
 * outlive the database it gave out.
 */
#include "spec/specstream.h"

#include "spec/jsonspec.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvel::spec {

using jet::ColumnType;

namespace {

// Exact doubles (as Qt's parser reads them), UTF-8 checked, no recursion
// (a deep nest cannot take the stack; the handler refuses it early anyway).
constexpr unsigned kParseFlags = rapidjson::kParseFullPrecisionFlag |
                                 rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseIterativeFlag;

// How deep a value inside a row may nest before the form is refused: it is
// an error either way, this only bounds what is skipped to count the row.
constexpr int kMaxSkippedDepth = 64;

// What the checking pass keeps of a table: enough to describe it to the writer and to recognise it
// again in the second pass.
struct TableHead {
    QString name;
    QList<jet::Column> columns;
};

// UTF-8 as it stands: QString::fromUtf8 alone drops a U+FEFF that starts
// the text, which is data here.
QString utf8Text(const char* s, rapidjson::SizeType n) {
    // The mark is put back by hand and only the bytes after it are converted. Without this a
    // string that starts with U+FEFF would come back one character shorter than it was written.
    if (n >= 3 && s[0] == '\xEF' && s[1] == '\xBB' && s[2] == '\xBF')
        return QChar(0xFEFF) + QString::fromUtf8(s + 3, qsizetype(n) - 3);
    return QString::fromUtf8(s, qsizetype(n));
}

QString typeList() {
    QStringList names;
    for (ColumnType t : {ColumnType::Text, ColumnType::Memo, ColumnType::Long, ColumnType::Integer,
                         ColumnType::Double, ColumnType::Boolean, ColumnType::DateTime})
        names << typeName(t);
    return names.join(QStringLiteral(", "));
}

// A file opened for a pass, past a byte order mark.
class SpecInput {
public:
    // Opens the file in binary, so that offsets are byte offsets. If it cannot be opened, m_stream
    // stays empty.
    explicit SpecInput(const QString& path)
        : m_file(std::fopen(QFile::encodeName(path).constData(), "rb")) {
        if (!m_file) return;
        unsigned char head[3] = {};
        const size_t n = std::fread(head, 1, 3, m_file);
        m_skipped = n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
        // The three bytes read may be data, so the file goes back to 0, or to 3 after a mark. This
        // must come before the stream is made, because FileReadStream fills its buffer as it is
        // constructed.
        std::fseek(m_file, long(m_skipped), SEEK_SET);
        m_stream.emplace(m_file, m_buffer.data(), m_buffer.size());
    }
    ~SpecInput() {
        if (m_file) std::fclose(m_file);
    }
    bool isOpen() const { return m_file != nullptr; }
    // Call this, and position, only when isOpen is true: without a file there is no stream to
    // refer to.
    rapidjson::FileReadStream& stream() { return *m_stream; }
    // Bytes of the file read so far.
    qint64 position() const { return qint64(m_stream->Tell()) + m_skipped; }
    // What must be added to an offset of the stream to get one of the file: 3 after a byte order
    // mark, otherwise 0.
    qint64 skipped() const { return m_skipped; }

private:
    std::FILE* m_file;
    qint64 m_skipped = 0;
    std::vector<char> m_buffer = std::vector<char>(256 * 1024);
    std::optional<rapidjson::FileReadStream> m_stream;
};

// The form, event by event. Checking, it keeps each table's head; emitting,
// it holds the file to the heads a check kept and gives each row that ends
// to emit.
class SpecHandler {
public:
    using Emit = std::function<bool(qsizetype table, jet::Row& row)>;

    // An empty emitRow selects the checking pass, which appends to heads; a callable one selects
    // the emitting pass, which only reads them. A handler serves one pass, since its state ends at
    // Done.
    SpecHandler(QList<TableHead>* heads, Emit emitRow)
        : m_heads(heads), m_emit(std::move(emitRow)) {}

    // Set when a handler method refuses something. The reader itself then knows only that it was
    // told to stop, so parse looks here first.
    QString error;
    // Called every thousand rows or so.
    std::function<void()> tick;

    // The events (rapidjson's handler interface).
    bool Null() { return scalar(QJsonValue::Null); }
    bool Bool(bool b) { return scalar(QJsonValue(b)); }
    bool Int(int i) { return scalar(QJsonValue(qint64(i))); }
    bool Uint(unsigned u) { return scalar(QJsonValue(qint64(u))); }
    bool Int64(int64_t i) { return scalar(QJsonValue(qint64(i))); }
    // Past qint64 Qt's parser takes the number as a double: so here.
    bool Uint64(uint64_t u) {
        // The largest qint64 is 9223372036854775807: that value stays an integer, and
        // 9223372036854775808 becomes a double.
        return scalar(u <= uint64_t(std::numeric_limits<qint64>::max()) ? QJsonValue(qint64(u))
                                                                        : QJsonValue(double(u)));
    }
    bool Double(double d) { return scalar(QJsonValue(d)); }
    // rapidjson calls this only when numbers are parsed as strings, which kParseFlags does not ask
    // for; the handler interface still needs it.
    bool RawNumber(const char*, rapidjson::SizeType, bool) {
        return fail(QStringLiteral("number"));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        // Text inside a skipped container is not converted, as nothing will read it. Keys are
        // passed over in the same way.
        if (m_skip > 0) return true;
        return scalar(QJsonValue(utf8Text(s, n)));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (m_skip > 0) return true;
        m_key = utf8Text(s, n);
        return key();
    }
    bool StartObject() { return start(true); }
    bool EndObject(rapidjson::SizeType) { return end(true); }
    bool StartArray() { return start(false); }
    bool EndArray(rapidjson::SizeType) { return end(false); }

    // After the whole document: what it lacked.
    bool finished() const { return m_at == At::Done; }

private:
    // Where the parse is: the container it is in (and for an object, the
    // key whose value comes next).
    enum class At { Start, Document, Tables, Table, Columns, Column, Rows, Row, Done };
    // Set by key and read by scalar, tableValue and start, to tell which member the value that
    // follows belongs to.
    enum class Value { None, Tables, Name, Columns, Rows, ColumnName, ColumnType };

    // Keeps the first reason and returns false, which makes the reader stop. Callers can thus
    // write return fail(...).
    bool fail(const QString& why) {
        if (error.isEmpty()) error = why;
        return false;
    }
    // Names the table for a message. Inside a table whose name has not been read yet, its place
    // counted from 1 is used, as in: table 3.
    QString label() const {
        return m_table.name.isNull() ? QStringLiteral("table %1").arg(m_tableIndex + 1)
                                     : QStringLiteral("table \"%1\"").arg(m_table.name);
    }
    // A column joins m_table.columns only when its object closes, so the one under way is size +
    // 1: after one finished column it is column 2.
    QString columnLabel() const {
        return m_columnName.isNull()
                   ? label() + QStringLiteral(", column %1").arg(m_table.columns.size() + 1)
                   : label() + QStringLiteral(", column \"%1\"").arg(m_columnName);
    }
    QString columnShape() const {
        return label() + QStringLiteral(", column %1: expected {\"name\": ..., \"type\": ...}")
                             .arg(m_table.columns.size() + 1);
    }

    // Tests a key against the object it stands in and notes in m_value what its value must be.
    // Unknown and repeated keys end the parse here, before their values are looked at.
    bool key() {
        switch (m_at) {
            case At::Document:
                if (m_key != QLatin1String("tables") || m_seenTables)
                    return fail(
                        m_key == QLatin1String("tables")
                            ? QStringLiteral("\"tables\" given twice")
                            : QStringLiteral("unknown key \"%1\" (expected only \"tables\")")
                                  .arg(m_key));
                m_value = Value::Tables;
                return true;
            case At::Table: {
                const bool name = m_key == QLatin1String("name");
                const bool columns = m_key == QLatin1String("columns");
                const bool rows = m_key == QLatin1String("rows");
                if (!name && !columns && !rows)
                    return fail(label() + QStringLiteral(": unknown key \"%1\"").arg(m_key));
                if ((name && m_seenName) || (columns && m_seenColumns) || (rows && m_seenRows))
                    return fail(label() + QStringLiteral(": \"%1\" given twice").arg(m_key));
                // Cells are converted by column type as they arrive, and beginRows needs the
                // complete head. Taking rows first would mean holding them all until the columns
                // were known.
                if (rows && (!m_seenName || !m_seenColumns))
                    return fail(
                        label() +
                        QStringLiteral(": \"rows\" before \"%1\": a table's \"name\" and "
                                       "\"columns\" must come before its \"rows\"")
                            .arg(m_seenName ? QStringLiteral("columns") : QStringLiteral("name")));
                m_value = name ? Value::Name : columns ? Value::Columns : Value::Rows;
                return true;
            }
            case At::Column: {
                const bool name = m_key == QLatin1String("name");
                if (!name && m_key != QLatin1String("type"))
                    return fail(columnLabel() + QStringLiteral(": unknown key \"%1\"").arg(m_key));
                // A null string means that the member has not been read in this column; start
                // resets both strings for each new column.
                if (name ? !m_columnName.isNull() : !m_columnType.isNull())
                    return fail(columnShape());
                m_value = name ? Value::ColumnName : Value::ColumnType;
                return true;
            }
            default:
                return fail(QStringLiteral("unexpected key \"%1\"").arg(m_key));
        }
    }

    // A value that is not a container, where it stands.
    bool scalar(const QJsonValue& v) {
        if (m_skip > 0) return true;
        switch (m_at) {
            case At::Start:
                return fail(QStringLiteral("expected an object with an array \"tables\""));
            case At::Document:
                return fail(QStringLiteral("expected an object with an array \"tables\""));
            case At::Tables:
                return fail(label() +
                            QStringLiteral(": expected an object with a string \"name\""));
            case At::Table:
                return tableValue(v);
            case At::Columns:
                return fail(columnShape());
            case At::Column:
                if (!v.isString()) return fail(columnShape());
                (m_value == Value::ColumnName ? m_columnName : m_columnType) = v.toString();
                return true;
            case At::Rows:
                return fail(
                    label() +
                    QStringLiteral(", row %1: expected an array of values").arg(m_rows + 1));
            case At::Row:
                // A cell that does not fit does not stop the parse at once: cell notes it, and
                // endRow reports it once the row's length is known to be right.
                cell(v);
                return true;
            default:
                return fail(QStringLiteral("more after the document's end"));
        }
    }

    // Handles a plain value inside a table object. Only the name may be one; columns and rows must
    // open an array, which start handles.
    bool tableValue(const QJsonValue& v) {
        switch (m_value) {
            case Value::Name:
                if (!v.isString())
                    return fail(label() +
                                QStringLiteral(": expected an object with a string \"name\""));
                m_table.name = v.toString();
                m_seenName = true;
                return true;
            case Value::Columns:
                return fail(label() + QStringLiteral(": expected an array \"columns\""));
            case Value::Rows:
                return fail(label() + QStringLiteral(": \"rows\" must be an array"));
            default:
                return fail(QStringLiteral("unexpected value"));
        }
    }

    void cell(const QJsonValue& v) {
        // Values past the last column are counted but not converted, and so are those after the
        // first misfit. With 3 columns and 5 values, the last two only raise the count that endRow
        // compares.
        const qsizetype i = m_values++;
        if (i >= m_table.columns.size() || !m_cellError.isEmpty()) return;
        QString why;
        QVariant value = valueFromJson(v, m_table.columns[i].type, &why);
        if (!why.isEmpty()) {
            m_cellError = jet::cellError(m_table.name, m_rows + 1, m_table.columns[i].name, why);
            return;
        }
        // The checking pass converts the value just to learn whether it fits, then drops it; m_row
        // is sized only when emitting.
        if (m_emit) m_row[i] = std::move(value);
    }

    // Opens an object or array: it is accepted only where the form has one of that kind, and m_at
    // then moves one level in.
    bool start(bool object) {
        if (m_skip > 0) {
            // The container given as the value counts as depth 1, so the 65th level is the first
            // to be refused.
            if (++m_skip > kMaxSkippedDepth)
                return fail(label() +
                            QStringLiteral(", row %1: values nested too deep").arg(m_rows + 1));
            return true;
        }
        switch (m_at) {
            case At::Start:
                if (!object)
                    return fail(QStringLiteral("expected an object with an array \"tables\""));
                m_at = At::Document;
                return true;
            case At::Document:
                if (object || m_value != Value::Tables)
                    return fail(QStringLiteral("expected an object with an array \"tables\""));
                m_seenTables = true;
                m_at = At::Tables;
                return true;
            case At::Tables:
                if (!object)
                    return fail(label() +
                                QStringLiteral(": expected an object with a string \"name\""));
                // Clears what the previous table left. The row count is reset later, in beginRows.
                m_table = TableHead();
                m_seenName = m_seenColumns = m_seenRows = false;
                m_at = At::Table;
                return true;
            case At::Table:
                if (m_value == Value::Columns && !object) {
                    m_seenColumns = true;
                    m_at = At::Columns;
                    return true;
                }
                if (m_value == Value::Rows && !object) {
                    // The head is kept or compared before the first row, so no row of a changed
                    // table is emitted.
                    if (!beginRows()) return false;
                    m_at = At::Rows;
                    return true;
                }
                if (m_value == Value::Name)
                    return fail(label() +
                                QStringLiteral(": expected an object with a string \"name\""));
                return fail(m_value == Value::Columns
                                ? label() + QStringLiteral(": expected an array \"columns\"")
                                : label() + QStringLiteral(": \"rows\" must be an array"));
            case At::Columns:
                if (!object) return fail(columnShape());
                m_columnName = QString();
                m_columnType = QString();
                m_at = At::Column;
                return true;
            case At::Rows:
                if (object)
                    return fail(
                        label() +
                        QStringLiteral(", row %1: expected an array of values").arg(m_rows + 1));
                m_values = 0;
                m_cellError.clear();
                // Gives the row one null per column, so that cell can assign by index. It also
                // restores the row after emit has moved its contents away.
                if (m_emit) m_row.fill(QVariant(), m_table.columns.size());
                m_at = At::Row;
                return true;
            case At::Column:
                return fail(columnShape());
            case At::Row:
                // A container as a value: its kind is the error, once the
                // row's values are counted.
                cell(object ? QJsonValue(QJsonObject()) : QJsonValue(QJsonArray()));
                // m_at stays at Row while m_skip follows the brackets. For the value [1,[2]] it
                // goes 1, 2, 1, 0, and at 0 the next value counts as a cell again.
                m_skip = 1;
                return true;
            default:
                return fail(QStringLiteral("more after the document's end"));
        }
    }

    // Closes a container and moves m_at one level out, after testing that nothing required is
    // lacking. The kind is ignored, since the reader has already matched the brackets.
    bool end(bool) {
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        switch (m_at) {
            case At::Document:
                if (!m_seenTables)
                    return fail(QStringLiteral("expected an object with an array \"tables\""));
                m_at = At::Done;
                return true;
            case At::Tables:
                // Catches a file that now has fewer tables than were checked; beginRows catches
                // one that has more.
                if (m_emit && m_tableIndex != m_heads->size()) return fail(changed());
                m_at = At::Document;
                return true;
            case At::Table:
                if (!m_seenName)
                    return fail(label() +
                                QStringLiteral(": expected an object with a string \"name\""));
                if (!m_seenColumns)
                    return fail(label() + QStringLiteral(": expected an array \"columns\""));
                // A table without rows still needs its head kept, or the places in m_heads would
                // no longer match m_tableIndex. The index is raised only afterwards, because
                // beginRows uses it.
                if (!m_seenRows && !beginRows()) return false;  // a table without rows
                ++m_tableIndex;
                m_at = At::Tables;
                return true;
            case At::Columns:
                m_at = At::Table;
                return true;
            case At::Column: {
                // The name and type may come in either order, so the column is judged and its type
                // looked up only when its object closes.
                if (m_columnName.isNull() || m_columnType.isNull()) return fail(columnShape());
                const std::optional<ColumnType> type = typeFromName(m_columnType);
                if (!type)
                    return fail(label() +
                                QStringLiteral(", column \"%1\": unknown type \"%2\" (one of %3)")
                                    .arg(m_columnName, m_columnType, typeList()));
                m_table.columns.append(jet::Column{m_columnName, *type});
                m_at = At::Columns;
                return true;
            }
            case At::Rows:
                m_at = At::Table;
                return true;
            case At::Row:
                return endRow();
            default:
                return fail(QStringLiteral("unexpected end"));
        }
    }

    // The table's head is complete: kept, or held to the one kept.
    bool beginRows() {
        m_seenRows = true;
        m_rows = 0;
        if (!m_emit) {
            m_heads->append(m_table);
            return true;
        }
        if (m_tableIndex >= m_heads->size()) return fail(changed());
        // Names, types and the order of columns must all agree, because the writer was given the
        // kept head and the rows must fit it.
        const TableHead& kept = (*m_heads)[m_tableIndex];
        if (kept.name != m_table.name || kept.columns.size() != m_table.columns.size())
            return fail(changed());
        for (qsizetype c = 0; c < kept.columns.size(); ++c)
            if (kept.columns[c].name != m_table.columns[c].name ||
                kept.columns[c].type != m_table.columns[c].type)
                return fail(changed());
        return true;
    }

    bool endRow() {
        m_at = At::Rows;
        // Counted before the messages below, so the first row is row 1. In cell the row has not
        // ended yet, which is why m_rows + 1 is used there.
        ++m_rows;
        // The wrong number of values is reported ahead of a value that does not fit, since an
        // omitted value shifts the ones after it into other columns.
        if (m_values != m_table.columns.size())
            return fail(label() + QStringLiteral(", row %1: %2 values for %3 columns")
                                      .arg(m_rows)
                                      .arg(m_values)
                                      .arg(m_table.columns.size()));
        if (!m_cellError.isEmpty()) return fail(m_cellError);
        // The count starts again with each table, so a table of fewer than 1024 rows gives no
        // tick.
        if (tick && m_rows % 1024 == 0) tick();
        // emit may empty m_row, as the next row fills it anew. A false result means that the taker
        // has gone; startParser recognises the word and does not report it as a changed file.
        if (m_emit && !m_emit(m_tableIndex, m_row)) return fail(QStringLiteral("stopped"));
        return true;
    }

    static QString changed() { return QStringLiteral("its tables are not those checked"); }

    QList<TableHead>* m_heads;
    Emit m_emit;
    At m_at = At::Start;
    Value m_value = Value::None;
    QString m_key;
    bool m_seenTables = false;
    qsizetype m_tableIndex = 0;
    TableHead m_table;
    bool m_seenName = false, m_seenColumns = false, m_seenRows = false;
    QString m_columnName, m_columnType;
    qsizetype m_rows = 0;    // rows of the table ended so far
    qsizetype m_values = 0;  // values of the row under way
    QString m_cellError;     // the first value of the row that does not fit
    jet::Row m_row;
    int m_skip = 0;  // depth inside a container given as a value
};

// One pass over the file: "" or why it failed.
QString parse(const QString& path, SpecHandler& handler, const std::function<void(qint64)>& at) {
    SpecInput input(path);
    if (!input.isOpen()) return QStringLiteral("cannot read the file");
    // The tick refers to this call's input and at, so it may run only while this call lasts.
    if (at) handler.tick = [&] { at(input.position()); };
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<kParseFlags>(input.stream(), handler);
    // The handler's reason comes first: when it stops the parse, the reader also reports an error,
    // but one that only says the parse was ended.
    if (!handler.error.isEmpty()) return handler.error;
    if (result.IsError()) {
        // Where, as line:column, so that a hand-written file can be mended.
        const qint64 offset = qint64(result.Offset()) + input.skipped();
        QFile file(path);
        qint64 line = 1, lineStart = 0;
        if (file.open(QIODevice::ReadOnly)) {
            qint64 read = 0;
            while (read < offset) {
                const QByteArray block = file.read(qMin<qint64>(1 << 20, offset - read));
                if (block.isEmpty()) break;
                for (qsizetype i = 0; i < block.size(); ++i)
                    if (block[i] == '\n') {
                        ++line;
                        // read is the file offset at which this block starts, so it is raised only
                        // after the block has been searched.
                        lineStart = read + i + 1;
                    }
                read += block.size();
            }
        }
        return QStringLiteral("not valid JSON at line %1, column %2: %3")
            .arg(line)
            .arg(offset - lineStart + 1)
            .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())));
    }
    if (!handler.finished()) return QStringLiteral("expected an object with an array \"tables\"");
    return {};
}

// Rows handed from the parsing thread to the writer, a batch at a time.
class RowQueue {
public:
    // The rows of a batch all belong to one table; take relies on this when it compares the table
    // number once for the whole batch.
    struct Batch {
        qsizetype table = 0;
        std::vector<jet::Row> rows;
        qint64 at = 0;  // bytes of the file read when it went
    };

    // False once the taker stopped.
    bool put(Batch&& batch) {
        std::unique_lock<std::mutex> lock(m_lock);
        // Waits while the queue is full, which keeps a fast parser from filling memory. Testing
        // m_stopped as well lets a waiting parser leave when the taker gives up.
        m_space.wait(lock, [&] { return m_batches.size() < kBatches || m_stopped; });
        if (m_stopped) return false;
        m_batches.push_back(std::move(batch));
        m_ready.notify_one();
        return true;
    }
    // Batches already queued stay there and are still handed out: take ends only when the queue is
    // empty too.
    void finish(const QString& error) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_finished = true;
        m_error = error;
        m_ready.notify_all();
    }
    void stop() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        m_space.notify_all();
    }
    // The next row of table, or false when its rows have ended. taken
    // hears of each batch as it is taken (on the taker's thread).
    bool take(qsizetype table, jet::Row& row, const std::function<void(qint64 at)>& taken) {
        // Loads batches until one holds an unread row of this table. Rows left over from an
        // earlier table are dropped on the way, so tables must be asked for in rising order.
        while (size_t(m_next) >= m_current.rows.size() || m_current.table != table) {
            // The batch is for a later table, so this one has ended. It stays in m_current: if
            // table 1 has no rows, the batch of table 2 met here serves the next call for table 2.
            if (m_current.table > table) return false;
            std::unique_lock<std::mutex> lock(m_lock);
            m_ready.wait(lock, [&] { return !m_batches.empty() || m_finished; });
            // The parser has finished and nothing is queued. This is the end of the rows or a
            // failure, and error tells which.
            if (m_batches.empty()) return false;
            m_current = std::move(m_batches.front());
            m_batches.pop_front();
            m_next = 0;
            m_space.notify_one();
            // Released before taken runs, so that a slow callback does not hold up the parser.
            lock.unlock();
            if (taken) taken(m_current.at);
        }
        row = std::move(m_current.rows[size_t(m_next++)]);
        return true;
    }
    // Empty until the parser has finished. Since take returns false both at the end and on
    // failure, a source's reader must ask here after its last row.
    QString error() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_finished ? m_error : QString();
    }

private:
    // With the batch being read and the one being filled, about six batches exist at most.
    static constexpr size_t kBatches = 4;
    std::mutex m_lock;
    std::condition_variable m_ready, m_space;
    std::deque<Batch> m_batches;
    bool m_finished = false, m_stopped = false;
    QString m_error;
    // m_current and m_next are used without the lock, so take must be called from one thread at a
    // time.
    Batch m_current;  // the taker's alone
    qsizetype m_next = 0;
};

// A batch goes once it holds this many rows or about this many bytes.
constexpr size_t kBatchRows = 1024;
constexpr qint64 kBatchBytes = 1024 * 1024;

// A rough size for deciding when to flush: 16 bytes a value and 2 for each UTF-16 unit of text.
// Three values, one of them a string of 10 units, count as 48 + 20 = 68.
qint64 rowBytes(const jet::Row& row) {
    qint64 n = 16 * row.size();
    for (const QVariant& v : row)
        if (v.typeId() == QMetaType::QString) n += 2 * v.toString().size();
    return n;
}

}  // namespace

// The state shared by the caller and the parsing thread. Once the parser runs, both read heads
// without a lock, so it must not change; rows and the final error pass through queue.
struct StreamedSpec::Impl {
    QString path;
    Progress progress;
    qint64 total = 0;
    QList<TableHead> heads;
    bool checked = false;
    RowQueue queue;
    std::thread parser;

    ~Impl() {
        // Must come before the join: the parser may be waiting for space in the queue, and the
        // join would then never return. The join itself is needed because destroying a running
        // std::thread ends the program.
        queue.stop();
        if (parser.joinable()) parser.join();
    }

    void report(Pass pass, qint64 done) {
        if (progress) progress(pass, done, total);
    }

    void startParser() {
        parser = std::thread([this] {
            RowQueue::Batch batch;
            qint64 bytes = 0;
            qint64 position = 0;  // as parse last told it
            // Sends the batch and starts an empty one for the same table. Returns false only when
            // the taker has stopped; with nothing gathered there is nothing to send.
            auto flush = [&] {
                if (batch.rows.empty()) return true;
                const qsizetype table = batch.table;
                batch.at = position;
                const bool taken = queue.put(std::move(batch));
                batch = RowQueue::Batch{table, {}};
                bytes = 0;
                return taken;
            };
            SpecHandler handler(&heads, [&](qsizetype table, jet::Row& row) {
                // A change of table sends the old batch first, which keeps each batch to one
                // table.
                if (table != batch.table && !flush()) return false;
                batch.table = table;
                bytes += rowBytes(row);
                batch.rows.push_back(std::move(row));
                // Leaves the handler a valid empty row in place of the moved one.
                row = jet::Row();
                // Goes on while both limits are unmet; otherwise the result of the flush decides
                // whether the parse continues.
                return batch.rows.size() < kBatchRows && bytes < kBatchBytes ? true : flush();
            });
            // The progress is told by the writer's thread, as it takes the
            // batches: the caller's callback runs on that thread alone.
            QString why = parse(path, handler, [&](qint64 at) { position = at; });
            // The last batch is usually short of both limits and would be lost without this. After
            // a failure the rows still gathered are dropped.
            if (why.isEmpty() && !flush()) why = QStringLiteral("stopped");
            // The same file passed the check, so a failure in this pass is reported as a change
            // made in between.
            if (!why.isEmpty() && why != QLatin1String("stopped"))
                why = QStringLiteral("%1 changed while it was read: %2").arg(path, why);
            // Runs on success and failure alike, because a taker waiting on an empty queue wakes
            // only for a batch or for this.
            queue.finish(why);
        });
    }
};

StreamedSpec::StreamedSpec(QString path, Progress progress) : d(std::make_unique<Impl>()) {
    d->path = std::move(path);
    d->progress = std::move(progress);
    // The size taken here is the total for both passes' progress.
    d->total = QFile(d->path).size();
}

// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
StreamedSpec::~StreamedSpec() = default;

jet::Status StreamedSpec::check() {
    // Without this a second check would append the same heads again.
    d->heads.clear();
    SpecHandler handler(&d->heads, {});
    const QString why =
        parse(d->path, handler, [this](qint64 at) { d->report(Pass::Checking, at); });
    if (!why.isEmpty()) return jet::Status::failure(why);
    // Ticks come only every 1024 rows, so the end of the pass is reported separately.
    d->report(Pass::Checking, d->total);
    d->checked = true;
    return jet::Status::done();
}

jet::StreamedDatabase StreamedSpec::database() {
    jet::StreamedDatabase db;
    // Gives a database without tables if no check has succeeded or if a parser was already
    // started: the queue can be read through only once.
    if (!d->checked || d->parser.joinable()) return db;
    d->startParser();
    // The sources below keep this bare pointer, which does not keep Impl alive.
    Impl* impl = d.get();
    for (qsizetype t = 0; t < d->heads.size(); ++t)
        db.tables.append({d->heads[t].name, d->heads[t].columns,
                          [impl, t](jet::Row& row) {
                              return impl->queue.take(
                                  t, row, [impl](qint64 at) { impl->report(Pass::Writing, at); });
                          },
                          [impl] { return impl->queue.error(); }});
    return db;
}

}  // namespace korvel::spec
