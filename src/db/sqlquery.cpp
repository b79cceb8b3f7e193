/*
 * Parses a small subset of SELECT, one table with conditions joined by AND, and applies it to rows
 * held in memory. parseSelect() cuts the text into tokens, reads them by recursive descent, keeps
 * the result per thread and binds the parameters to a copy. evaluate() resolves names against a
 * table and returns column and row indexes, not data. planRead() first runs evaluate() on the
 * schema for its errors, then works out which columns to read, which key to look up and which
 * texts may come as codes. Column names match in any letter case, and a query that cannot be
 * served is thrown as a Failure.
 */
#include "db/sqlquery.h"

#include "base/failure.h"
#include "base/numbers.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <cmath>
#include <vector>

namespace korvel::db {

namespace {

// A bracketed name is a kind of its own, so [Order] is never mistaken for the keyword ORDER.
// position is the index of the token's first character in the query, used to quote the place in an
// error.
struct Token {
    enum Kind { End, Word, Name, String, Number, Symbol, Param };
    Kind kind = End;
    QString text;  // Word: upper-cased keyword candidate kept as written in `raw`
    QString raw;
    double number = 0;
    int position = 0;
};

// The list always ends with an End token, even for an empty text; the parser relies on it to stop
// without checking bounds.
QList<Token> tokenize(const QString& sql) {
    QList<Token> tokens;
    const int n = sql.size();
    int i = 0;
    while (true) {
        while (i < n && sql[i].isSpace()) ++i;
        Token t;
        t.position = i;
        if (i >= n) {
            tokens.append(t);
            return tokens;
        }
        const QChar c = sql[i];
        if (c.isLetter() || c == u'_') {
            int start = i;
            while (i < n && (sql[i].isLetterOrNumber() || sql[i] == u'_')) ++i;
            t.kind = Token::Word;
            t.raw = sql.mid(start, i - start);
            t.text = t.raw.toUpper();
        } else if (c == u'[') {
            // Everything up to the first ] belongs to the name, spaces and punctuation included,
            // so a name cannot contain ] itself.
            int end = sql.indexOf(u']', i + 1);
            if (end < 0)
                throw Failure::syntaxError(sql, QStringLiteral("нет закрывающей скобки ']'"));
            t.kind = Token::Name;
            t.raw = t.text = sql.mid(i + 1, end - i - 1);
            if (t.raw.isEmpty())
                throw Failure::syntaxError(sql, QStringLiteral("пустое имя в скобках []"));
            i = end + 1;
        } else if (c == u'\'' || c == u'"') {
            QString value;
            int j = i + 1;
            bool closed = false;
            while (j < n) {
                if (sql[j] == c) {
                    // A doubled quote stands for one: 'it''s' gives it's. Only the quote that
                    // opened the string needs doubling, so "it's" gives the same text.
                    if (j + 1 < n && sql[j + 1] == c) {
                        value.append(c);
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                value.append(sql[j]);
                ++j;
            }
            if (!closed) throw Failure::syntaxError(sql, QStringLiteral("незакрытая строка"));
            t.kind = Token::String;
            t.text = value;
            i = j;
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && sql[i + 1].isDigit())) {
            // Accepts 12, 12.5, 12. and .5; for .5 the first loop takes nothing and the digits
            // follow the dot. A minus sign is a separate symbol that Parser::value() joins to the
            // number.
            int start = i;
            while (i < n && sql[i].isDigit()) ++i;
            if (i < n && sql[i] == u'.') {
                ++i;
                while (i < n && sql[i].isDigit()) ++i;
            }
            // Refuses 12abc instead of reading a number followed by a name; this also rules out
            // exponents such as 1e5.
            if (i < n && (sql[i].isLetter() || sql[i] == u'_'))
                throw Failure::syntaxError(
                    sql, QStringLiteral("неверное число '%1'").arg(sql.mid(start, i - start + 1)));
            t.kind = Token::Number;
            t.raw = sql.mid(start, i - start);
            t.number = t.raw.toDouble();
        } else if (c == u'?') {
            t.kind = Token::Param;
            ++i;
        } else {
            t.kind = Token::Symbol;
            // Pairs are tried before single characters, or <> would arrive as two symbols and
            // comparison() would not know it. Any other character passes as a symbol, and the
            // parser rejects it where it does not fit.
            if (i + 1 < n &&
                ((c == u'<' && (sql[i + 1] == u'>' || sql[i + 1] == u'=')) ||
                 (c == u'>' && sql[i + 1] == u'=') || (c == u'!' && sql[i + 1] == u'='))) {
                t.text = sql.mid(i, 2);
                i += 2;
            } else {
                t.text = QString(c);
                ++i;
            }
        }
        tokens.append(t);
    }
}

bool isKeyword(const Token& t, const char* word) {
    // Give word in upper case, since a Word's text has been upper-cased; bracketed names never
    // match.
    return t.kind == Token::Word && t.text == QLatin1String(word);
}

// Words that would change what a query means; refused by name rather than
// read as a column or table.
bool isReservedWord(const Token& t) {
    // Compared with the upper-cased text, so the refusal holds in any letter case. A column that
    // bears one of these names must be written in brackets.
    static const QStringList words = {
        QStringLiteral("SELECT"),   QStringLiteral("FROM"),  QStringLiteral("WHERE"),
        QStringLiteral("AND"),      QStringLiteral("OR"),    QStringLiteral("NOT"),
        QStringLiteral("IS"),       QStringLiteral("NULL"),  QStringLiteral("ORDER"),
        QStringLiteral("GROUP"),    QStringLiteral("BY"),    QStringLiteral("HAVING"),
        QStringLiteral("JOIN"),     QStringLiteral("INNER"), QStringLiteral("LEFT"),
        QStringLiteral("RIGHT"),    QStringLiteral("ON"),    QStringLiteral("UNION"),
        QStringLiteral("LIKE"),     QStringLiteral("IN"),    QStringLiteral("BETWEEN"),
        QStringLiteral("DISTINCT"), QStringLiteral("TOP"),   QStringLiteral("AS"),
        QStringLiteral("INTO"),     QStringLiteral("TRUE"),  QStringLiteral("FALSE"),
        QStringLiteral("CONNECT"),  QStringLiteral("TO"),    QStringLiteral("ALL"),
    };
    return t.kind == Token::Word && words.contains(t.text);
}

// Each reading method starts at the current token, consumes what it accepts and leaves m_pos on
// the token after it, or throws. Nothing rewinds the position, so a Parser serves one text and one
// call of parse(). Marks are only counted here; their values are bound later.
class Parser {
public:
    // Tokenizing happens here, so an unclosed string is reported even when the text does not begin
    // with SELECT.
    explicit Parser(const QString& sql) : m_sql(sql), m_tokens(tokenize(sql)) {}

    // The query, and in *marks the count of its "?" marks.
    SelectQuery parse(int* marks) {
        SelectQuery q;
        if (!isKeyword(peek(), "SELECT")) throw Failure::notASelect(m_sql);
        next();
        if (peek().kind == Token::Symbol && peek().text == u'*') {
            next();
            q.allColumns = true;
        } else {
            q.columns.append(name(QStringLiteral("имя столбца")));
            while (peek().kind == Token::Symbol && peek().text == u',') {
                next();
                q.columns.append(name(QStringLiteral("имя столбца")));
            }
        }
        if (!isKeyword(peek(), "FROM")) throw unexpected(QStringLiteral("ожидалось FROM"));
        next();
        q.table = name(QStringLiteral("имя таблицы"));
        if (isKeyword(peek(), "WHERE")) {
            next();
            q.conditions.append(condition());
            while (isKeyword(peek(), "AND")) {
                next();
                q.conditions.append(condition());
            }
        }
        // One closing semicolon is allowed. Whatever else remains, such as ORDER BY, OR or a
        // second query, fails the End test below.
        if (peek().kind == Token::Symbol && peek().text == u';') next();
        if (peek().kind != Token::End)
            throw unexpected(QStringLiteral("лишний текст в конце запроса"));
        *marks = m_nextParam;
        return q;
    }

private:
    const Token& peek() const { return m_tokens[m_pos]; }
    // Returns the current token and steps on, but stays on End once there, so peek() is valid
    // after any number of calls. The reference stays good after the step because m_tokens never
    // changes, which name() and value() depend on.
    const Token& next() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }

    Failure unexpected(const QString& what) const {
        const Token& t = peek();
        QString found = t.kind == Token::End
                            ? QStringLiteral("конец запроса")
                            : QStringLiteral("'%1'").arg(m_sql.mid(t.position, 12));
        // A reserved word is named as unsupported whatever was expected: in WHERE a = 1 OR b = 2
        // the parser stops at OR and the message names OR.
        if (isReservedWord(t))
            return Failure::syntaxError(m_sql, QStringLiteral("%1 не поддерживается").arg(t.raw));
        return Failure::syntaxError(m_sql, QStringLiteral("%1, найдено %2").arg(what, found));
    }

    QString name(const QString& what) {
        const Token& t = peek();
        if (t.kind == Token::Name) {
            next();
            return t.text;
        }
        if (t.kind == Token::Word && !isReservedWord(t)) {
            next();
            // Turns down table.column with a message of its own, before the caller would stumble
            // over the dot.
            if (peek().kind == Token::Symbol && peek().text == u'.')
                throw Failure::syntaxError(m_sql,
                                           QStringLiteral("составные имена не поддерживаются"));
            return t.raw;
        }
        throw unexpected(QStringLiteral("ожидалось %1").arg(what));
    }

    bool isColumnToken(const Token& t) const {
        // The same test as in name(), without consuming anything; condition() uses it to tell on
        // which side the column stands.
        return t.kind == Token::Name || (t.kind == Token::Word && !isReservedWord(t));
    }

    // A literal or bound value; sets *bound for a '?'.
    QVariant value(bool* bound) {
        *bound = false;
        const Token& t = peek();
        if (t.kind == Token::String) {
            next();
            return QVariant(t.text);
        }
        if (t.kind == Token::Number) {
            next();
            return QVariant(t.number);
        }
        // Looking one token ahead stays in range, since a symbol is never last: End follows it.
        // The first next() skips the minus and the second returns the number, so "- 5" gives -5 as
        // well.
        if (t.kind == Token::Symbol && t.text == u'-' &&
            m_tokens[m_pos + 1].kind == Token::Number) {
            next();
            return QVariant(-next().number);
        }
        if (t.kind == Token::Param) {
            next();
            *bound = true;
            // A condition holds at most one mark, so this count equals the number of conditions
            // with bound set; parseSelect() relies on that.
            ++m_nextParam;
            return QVariant();  // bound by parseSelect
        }
        if (isKeyword(t, "TRUE") || isKeyword(t, "FALSE")) {
            next();
            return QVariant(t.text == QLatin1String("TRUE"));
        }
        if (isKeyword(t, "NULL")) {
            next();
            // A NULL literal is a null value with *bound left false; evaluate() then lets no row
            // through for = or <>.
            return QVariant();
        }
        // A column name ends up here too, so comparing two columns, as in a = b, is refused.
        throw unexpected(QStringLiteral("ожидалось значение"));
    }

    Condition::Op comparison() {
        const Token& t = peek();
        if (t.kind == Token::Symbol && t.text == u'=') {
            next();
            return Condition::Equal;
        }
        if (t.kind == Token::Symbol &&
            (t.text == QLatin1String("<>") || t.text == QLatin1String("!="))) {
            next();
            return Condition::NotEqual;
        }
        // The tokenizer knows these operators only so that the message can name them.
        if (t.kind == Token::Symbol &&
            (t.text == u'<' || t.text == u'>' || t.text == QLatin1String("<=") ||
             t.text == QLatin1String(">=")))
            throw Failure::syntaxError(
                m_sql, QStringLiteral("сравнение %1 не поддерживается").arg(t.text));
        throw unexpected(QStringLiteral("ожидалось = или <>"));
    }

    Condition condition() {
        Condition c;
        if (peek().kind == Token::Symbol && peek().text == u'(')
            throw Failure::syntaxError(m_sql, QStringLiteral("скобки в условии не поддерживаются"));
        // A column in front may be followed by IS [NOT] NULL or by a comparison; anything else
        // must be a value with the column after it. TRUE, FALSE and NULL are reserved words, so
        // they take the second way.
        if (isColumnToken(peek())) {
            c.column = name(QStringLiteral("имя столбца"));
            if (isKeyword(peek(), "IS")) {
                next();
                c.op = Condition::IsNull;
                if (isKeyword(peek(), "NOT")) {
                    next();
                    c.op = Condition::IsNotNull;
                }
                if (!isKeyword(peek(), "NULL")) throw unexpected(QStringLiteral("ожидалось NULL"));
                next();
                return c;
            }
            c.op = comparison();
            c.value = value(&c.bound);
            return c;
        }
        // value = column
        c.value = value(&c.bound);
        // Both operators are symmetric, so the sides need not be remembered: 5 = Code is stored
        // just like Code = 5.
        c.op = comparison();
        if (!isColumnToken(peek())) throw unexpected(QStringLiteral("ожидалось имя столбца"));
        c.column = name(QStringLiteral("имя столбца"));
        return c;
    }

    QString m_sql;
    QList<Token> m_tokens;
    int m_pos = 0;
    int m_nextParam = 0;
};

int findColumn(const TableData& table, const QString& name) {
    for (int i = 0; i < table.columns.size(); ++i) {
        // The first match wins when names differ only in case. The result is -1 for an unknown
        // name, which callers must test unless evaluate() has already accepted the query.
        if (table.columns[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

// Groups the column types by how their values are compared.
enum class Kind { Text, Number, Flag, Date, Bytes };

Kind kindOf(int type) {
    switch (JetType(type)) {
        case JetType::Text:
        case JetType::Memo:
            return Kind::Text;
        case JetType::Boolean:
            return Kind::Flag;
        case JetType::DateTime:
            return Kind::Date;
        case JetType::Byte:
        case JetType::Integer:
        case JetType::Long:
        case JetType::Currency:
        case JetType::Single:
        case JetType::Double:
        case JetType::Numeric:
        case JetType::Complex:
            return Kind::Number;
        // Types not listed count as bytes: operandFor() refuses to compare them with a value,
        // while IS NULL still works on them.
        default:
            return Kind::Bytes;
    }
}

bool isNumberVariant(const QVariant& v) {
    // Bool is left out on purpose of the callers, which convert flags by rules of their own.
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Short:
        case QMetaType::UShort:
            return true;
        default:
            return false;
    }
}

// A condition's value in the form of its column, ready for comparison.
struct Operand {
    // kind tells which one of the value fields is filled; when null is set, none is.
    Kind kind = Kind::Text;
    bool null = false;
    QString text;
    double number = 0;
    bool flag = false;
    QDateTime date;
};

// Literals must match their column's kind, as Jet requires; a bound value is
// converted to it, as a typed parameter would be.
Operand operandFor(const Condition& c, const ColumnInfo& column) {
    Operand o;
    o.kind = kindOf(column.type);
    // Comes before any check of types, so = NULL is accepted for every column, bytes included.
    if (c.value.isNull()) {
        o.null = true;
        return o;
    }
    const QVariant& v = c.value;
    const bool isText = v.typeId() == QMetaType::QString;
    const bool isBool = v.typeId() == QMetaType::Bool;
    switch (o.kind) {
        // The literal 5 against a text column is a type mismatch, while a bound 5 is written out
        // as text and compared as such.
        case Kind::Text:
            if (isText)
                o.text = v.toString();
            else if (c.bound && isNumberVariant(v))
                o.text = writeNumber(v.toDouble());
            else if (c.bound && isBool)
                o.text = writeFlag(v.toBool());
            else
                throw Failure::criteriaTypeMismatch(column.name);
            return o;
        case Kind::Number:
            if (isNumberVariant(v)) {
                o.number = v.toDouble();
            } else if (isBool) {
                // Jet stores a true flag as -1, so a number column compared with TRUE matches -1
                // and not 1.
                o.number = v.toBool() ? -1 : 0;
            } else if (c.bound && isText) {
                auto n = readNumberDotOrComma(v.toString());
                if (!n) throw Failure::criteriaTypeMismatch(column.name);
                o.number = *n;
            } else {
                throw Failure::criteriaTypeMismatch(column.name);
            }
            return o;
        // Any number but zero counts as true, so -1 and 1 mean the same here.
        case Kind::Flag:
            if (isBool)
                o.flag = v.toBool();
            else if (isNumberVariant(v))
                o.flag = v.toDouble() != 0;
            else
                throw Failure::criteriaTypeMismatch(column.name);
            return o;
        case Kind::Date:
            if (v.typeId() == QMetaType::QDateTime) {
                QDateTime d = v.toDateTime();
                // Keeps the date and time as they read and only labels them UTC, with no
                // conversion: 10:00 in any zone becomes 10:00 UTC. Converting would shift the
                // operand against stored times, which the reader protocol delivers in UTC.
                o.date = QDateTime(d.date(), d.time(), QTimeZone::utc());
            } else if (c.bound && isText) {
                QDateTime d = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
                if (!d.isValid()) throw Failure::criteriaTypeMismatch(column.name);
                o.date = QDateTime(d.date(), d.time(), QTimeZone::utc());
            } else {
                throw Failure::criteriaTypeMismatch(column.name);
            }
            return o;
        case Kind::Bytes:
            // Conditions with IS NULL do not get here, as evaluate() builds operands only for =
            // and <>.
            throw Failure::criteriaTypeMismatch(column.name);
    }
    return o;
}

// Whether a stored value equals the operand; the caller has excluded NULLs.
bool equals(const QVariant& stored, const Operand& o) {
    switch (o.kind) {
        case Kind::Text: {
            // Text matches in any letter case; the exact comparison in front is a cheap way out
            // for equal texts.
            const QString text = stored.toString();
            return text == o.text || text.compare(o.text, Qt::CaseInsensitive) == 0;
        }
        case Kind::Number:
            return stored.toDouble() == o.number;
        case Kind::Flag:
            return stored.toBool() == o.flag;
        case Kind::Date:
            if (stored.typeId() == QMetaType::QDateTime) return stored.toDateTime() == o.date;
            return false;
        case Kind::Bytes:
            return false;
    }
    return false;
}

}  // namespace

bool isSqlText(const QString& source) {
    // SELECT must end as a word: "SELECT*" and a bare "select" count as SQL, a name such as
    // "Selected" does not. The size test keeps s[6] from being read when nothing follows.
    QString s = source.trimmed();
    return s.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) &&
           (s.size() == 6 || !(s[6].isLetterOrNumber() || s[6] == u'_'));
}

SelectQuery parseSelect(const QString& sql, const QVariantList& params) {
    // The server runs the same few texts for every request. What a text
    // parses to does not depend on the values bound to it, so it is parsed
    // once without them; each use binds its values to the marks in order and
    // checks their count, as the parser does after the text.
    struct Parsed {
        SelectQuery query;
        int marks = 0;
    };
    // One set per thread, so no lock is needed. The key is the exact text: the same query with
    // other spacing is parsed and kept separately.
    thread_local QHash<QString, Parsed> parsed;
    auto it = parsed.constFind(sql);
    if (it == parsed.constEnd()) {
        Parsed p;
        // Throws before the insertion, so a text with an error is never kept and fails anew at
        // each use.
        p.query = Parser(sql).parse(&p.marks);
        // Emptied before the insertion, so the new entry survives, its iterator stays valid and
        // the set never exceeds 64.
        if (parsed.size() >= 64) parsed.clear();  // texts made from names: keep the set small
        it = parsed.insert(sql, std::move(p));
    }
    // Also guards the binding below, where params is indexed without a check.
    if (it->marks != params.size()) throw Failure::parameterCount(it->marks, params.size(), sql);
    // Works on a copy, so the values of one call never remain in the kept query.
    SelectQuery query = it->query;
    qsizetype next = 0;
    // Conditions stand in the order of the text, as the marks do. For a = ? AND b IS NULL AND c =
    // ?, the first value goes to a, the second to c.
    for (Condition& c : query.conditions)
        if (c.bound) c.value = params[next++];
    return query;
}

Selection evaluate(const SelectQuery& query, const TableData& table) {
    Selection s;
    if (query.allColumns) {
        for (int i = 0; i < table.columns.size(); ++i) s.columns.append(i);
    } else {
        for (const QString& name : query.columns) {
            int index = findColumn(table, name);
            if (index < 0) throw Failure::columnNotFound(name, table.name);
            s.columns.append(index);
        }
    }
    // Names and operands are resolved once per condition, so the loop over the rows only compares.
    struct Test {
        int column;
        Condition::Op op;
        Operand operand;
    };
    QList<Test> tests;
    bool never = false;  // a comparison with NULL: no row satisfies it
    for (const Condition& c : query.conditions) {
        int index = findColumn(table, c.column);
        if (index < 0) throw Failure::columnNotFound(c.column, table.name);
        Test t{index, c.op, {}};
        if (c.op == Condition::Equal || c.op == Condition::NotEqual) {
            t.operand = operandFor(c, table.columns[index]);
            if (t.operand.null) never = true;
        }
        tests.append(t);
    }
    // Returns only after all conditions are resolved, so a wrong column or type in a later one
    // still throws. The columns are filled in, the rows stay empty.
    if (never) return s;
    for (int r = 0; r < table.rows.size(); ++r) {
        const QVariantList& row = table.rows[r];
        bool keep = true;
        for (const Test& t : tests) {
            // A row shorter than the column list reads as NULL in the columns it lacks.
            const QVariant& v = t.column < row.size() ? row[t.column] : QVariant();
            switch (t.op) {
                case Condition::IsNull:
                    keep = v.isNull();
                    break;
                case Condition::IsNotNull:
                    keep = !v.isNull();
                    break;
                case Condition::Equal:
                    keep = !v.isNull() && equals(v, t.operand);
                    break;
                case Condition::NotEqual:
                    // As in SQL, a stored NULL satisfies neither = nor <>: a <> 5 drops the rows
                    // where a is NULL.
                    keep = !v.isNull() && !equals(v, t.operand);
                    break;
            }
            if (!keep) break;
        }
        if (keep) s.rows.append(r);
    }
    return s;
}

RowRequest planRead(const SelectQuery& query, const TableData& schema, int keyOffset) {
    evaluate(query, schema);  // the same errors as the query itself, before any read
    RowRequest request;
    if (!query.allColumns) {
        // Flags put the columns in table order and drop repeats: with columns a, b, c, d, the
        // query SELECT b, a, b ... WHERE c = 1 asks for 0, 1, 2. The lookups need no test for -1
        // because evaluate() has accepted every name.
        QList<bool> wanted(schema.columns.size(), false);
        for (const QString& name : query.columns) wanted[findColumn(schema, name)] = true;
        for (const Condition& c : query.conditions) wanted[findColumn(schema, c.column)] = true;
        for (int i = 0; i < wanted.size(); ++i)
            if (wanted[i]) request.columns.append(i);
    }
    // Takes the first equality on a Text column as the key: in Id = 5 AND Code = 'A1', with Id a
    // number, the key is Code with A1. The request carries no other condition, so the rows read
    // must still go through evaluate().
    for (const Condition& c : query.conditions) {
        if (c.op != Condition::Equal) continue;
        const int index = findColumn(schema, c.column);
        const ColumnInfo& column = schema.columns[index];
        if (JetType(column.type) != JetType::Text) continue;
        const Operand operand = operandFor(c, column);
        if (operand.null) continue;
        request.keyColumn = index;
        request.key = operand.text;
        break;
    }
    // Texts read but never compared may come unscrambled: the codes are not
    // the text a comparison needs.
    std::vector<bool> compared(std::size_t(schema.columns.size()), false);
    // Every column in a condition is marked, those tested with IS NULL included.
    for (const Condition& c : query.conditions)
        compared[std::size_t(findColumn(schema, c.column))] = true;
    auto mayCome = [&](int i) {
        const JetType type = JetType(schema.columns[i].type);
        if (!compared[std::size_t(i)] && (type == JetType::Text || type == JetType::Memo))
            request.codedColumns.append(i);
    };
    // An empty list stands for all columns; it occurs only with SELECT *, since a query with names
    // puts at least one in.
    if (request.columns.isEmpty()) {
        for (int i = 0; i < int(schema.columns.size()); ++i) mayCome(i);
    } else {
        for (int i : request.columns) mayCome(i);
    }
    request.keyOffset = keyOffset;
    return request;
}

}  // namespace korvel::db
