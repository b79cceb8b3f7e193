/*
 * Builds indented JSON by hand in a byte buffer and passes it to a callback in pieces, so that a
 * table's rows need not be held together. The constructor opens the document, beginTable writes a
 * table's head, row and endTable add the rest, and finish closes the document and sends what is
 * left. Separators are written before an item rather than after it, so the counts of tables and
 * rows decide where commas and line breaks go, and the calls must keep their order. Once the
 * callback fails it is not called again.
 */
#include "spec/dumpwriter.h"

#include <QLocale>
#include <QVariant>

#include <cmath>

namespace korvel::spec {

namespace {

// The text goes out once it holds this much.
constexpr qsizetype kFlushBytes = 64 * 1024;

// Indents of the levels the form has, four spaces a level.
constexpr char kTable[] = "        ";              // a table of "tables"
constexpr char kKey[] = "            ";            // a table's keys
constexpr char kItem[] = "                ";       // a column or a row
constexpr char kValue[] = "                    ";  // a column's keys, a row's values

// The mask keeps the low four bits, so callers can pass a shifted unit untrimmed: 0x1F gives f,
// and 0x1F >> 4 gives 1.
char hexDigit(int v) {
    return "0123456789abcdef"[v & 0xF];
}

void appendEscaped(QByteArray& to, const QString& s) {
    to += '"';
    const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
    const char16_t* const end = p + s.size();
    auto escapeUnit = [&](char16_t u) {
        to += "\\u";
        to += hexDigit(u >> 12);
        to += hexDigit(u >> 8);
        to += hexDigit(u >> 4);
        to += hexDigit(u);
    };
    while (p != end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                to += char(u);
                continue;
            }
            to += '\\';
            switch (u) {
                case '"':
                    to += '"';
                    break;
                case '\\':
                    to += '\\';
                    break;
                case '\b':
                    to += 'b';
                    break;
                case '\f':
                    to += 'f';
                    break;
                case '\n':
                    to += 'n';
                    break;
                case '\r':
                    to += 'r';
                    break;
                case '\t':
                    to += 't';
                    break;
                default:
                    to += "u00";
                    to += hexDigit(u >> 4);
                    to += hexDigit(u);
            }
        } else if (u < 0x800) {
            to += char(0xC0 | (u >> 6));
            to += char(0x80 | (u & 0x3F));
        } else if (u < 0xD800 || u > 0xDFFF) {
            to += char(0xE0 | (u >> 12));
            to += char(0x80 | ((u >> 6) & 0x3F));
            to += char(0x80 | (u & 0x3F));
        } else if (u < 0xDC00 && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
            // Joins a surrogate pair and steps past its second half: D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes.
            const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
            to += char(0xF0 | (c >> 18));
            to += char(0x80 | ((c >> 12) & 0x3F));
            to += char(0x80 | ((c >> 6) & 0x3F));
            to += char(0x80 | (c & 0x3F));
        } else {
            escapeUnit(u);  // a surrogate without its pair: UTF-8 has no form for it
        }
    }
    to += '"';
}

}  // namespace

void DumpWriter::appendValue(QByteArray& to, const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            to += value.toBool() ? "true" : "false";
            return;
        case QJsonValue::Double: {
            // A QJsonValue keeps a whole number that fits as an integer.
            const QVariant v = value.toVariant();
            if (v.typeId() == QMetaType::LongLong) {
                to += QByteArray::number(v.toLongLong());
                return;
            }
            const double d = value.toDouble();
            // JSON has no form for infinity or NaN, so they become null. Other values take the
            // shortest text that reads back as the same double.
            to += std::isfinite(d) ? QByteArray::number(d, 'g', QLocale::FloatingPointShortest)
                                   : QByteArray("null");
            return;
        }
        case QJsonValue::String:
            appendEscaped(to, value.toString());
            return;
        default:
            // Null ends here, and so do arrays and objects, whose contents are not written.
            to += "null";
    }
}

DumpWriter::DumpWriter(std::function<bool(const QByteArray&)> out) : m_out(std::move(out)) {
    m_text = "{\n    \"tables\": [\n";
}

bool DumpWriter::flushIfFull() {
    // The size is tested after a whole head, row or table end, so a piece can pass 64 KB by the
    // length of the last one.
    if (m_text.size() < kFlushBytes || m_failed) return !m_failed;
    m_failed = !m_out(m_text);
    m_text.clear();
    return !m_failed;
}

bool DumpWriter::beginTable(const QString& name, const QList<ColumnHead>& columns) {
    if (m_tables++ > 0) m_text += ",\n";
    m_text += kTable;
    m_text += "{\n";
    m_text += kKey;
    m_text += "\"columns\": [\n";
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i > 0) m_text += ",\n";
        m_text += kItem;
        m_text += "{\n";
        m_text += kValue;
        m_text += "\"name\": ";
        appendEscaped(m_text, columns[i].name);
        m_text += ",\n";
        m_text += kValue;
        m_text += "\"type\": ";
        appendEscaped(m_text, columns[i].type);
        m_text += '\n';
        m_text += kItem;
        m_text += '}';
    }
    // Ends the last column's line. With no columns, the break after the opening bracket already
    // serves.
    if (!columns.isEmpty()) m_text += '\n';
    m_text += kKey;
    m_text += "],\n";
    m_text += kKey;
    m_text += "\"name\": ";
    appendEscaped(m_text, name);
    m_text += ",\n";
    m_text += kKey;
    m_text += "\"rows\": [\n";
    m_rows = 0;
    return flushIfFull();
}

bool DumpWriter::row(const QList<QJsonValue>& values) {
    if (m_rows++ > 0) m_text += ",\n";
    m_text += kItem;
    m_text += "[\n";
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0) m_text += ",\n";
        m_text += kValue;
        appendValue(m_text, values[i]);
    }
    if (!values.isEmpty()) m_text += '\n';
    m_text += kItem;
    m_text += ']';
    return flushIfFull();
}

bool DumpWriter::endTable() {
    if (m_rows > 0) m_text += '\n';
    m_text += kKey;
    m_text += "]\n";
    m_text += kTable;
    // No line break yet: the next beginTable puts a comma first, and finish adds the break after
    // the last table.
    m_text += '}';
    return flushIfFull();
}

bool DumpWriter::finish() {
    if (m_tables > 0) m_text += '\n';
    m_text += "    ]\n}\n";
    // The rest goes out whatever its size, since a small document may not have reached the flush
    // limit.
    if (!m_failed) m_failed = !m_out(m_text);
    m_text.clear();
    return !m_failed;
}

}  // namespace korvel::spec
