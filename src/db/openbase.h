#pragma once

// An open database file (the system's Databases(k)): the reader on it, the
// stamp of the file state it was opened on, the schemas of the tables used
// so far and the rows kept for its queries. Internal to the db module: the
// registry (dbase.cpp) owns one per connection and queries run on it
// (basequery.h).

#include "base/baserefusal.h"
#include "db/jetheader.h"
#include "db/keptrows.h"
#include "jetwire/filestamp.h"
#include "jetwire/tablereader.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace korvel::db {

// A base's file stamp (jetwire/filestamp.h): when any of it changes, the
// file was rewritten and is opened again before the next query.
std::optional<FileStamp> stampOf(const QString& path);

// Logs the refusal in one line (the file, the table, what is wrong), counts
// it for its base and throws it.
[[noreturn]] void refuse(BaseRefused::Cause cause, const QString& path, const QString& table,
                         const QString& why);

// A read whose file changed while it was read (the reader said so, or the
// file's stamp after it differs from the one the base was opened with): the
// caller opens the base again and reads again. Never leaves the db layer.
struct FileChangedWhileRead {};

// A table's name and columns as one open base knows them, with a lookup of
// a column by name (compared without regard to letter case).
struct TableSchema {
    TableData table;             // no rows
    QHash<QString, int> byName;  // as stored: the callers' usual spelling, no folding
    QHash<QString, int> byFoldedName;
    int find(const QString& name) const {
        // The readers ask by the same few literal names, hundreds of times a
        // recipe: an answer is remembered by where the name's text lies and
        // given again when the text there is still the same.
        // Literals lie a few bytes apart: the place is spread by a multiply.
        // A reader asks by some forty names; with 256 slots few of them
        // share one, whichever places the linker gives them.
        const std::uint64_t place = quintptr(name.constData()) >> 1;
        Recent& r = m_recent[(place * 0x9E3779B97F4A7C15ull) >> 56];  // 256 slots
        if (r.data == name.constData() && QStringView(r.name) == QStringView(name)) return r.column;
        return findAndRemember(name, r);
    }

private:
    struct Recent {
        const QChar* data = nullptr;
        QString name;
        int column = -1;
    };
    // The lookup itself, for a name not asked by that text before: kept out
    // of line so that the remembered answer above stays small enough to be
    // inlined where fields are read.
    int findAndRemember(const QString& name, Recent& r) const;
    mutable std::array<Recent, 256> m_recent;
};

// Rows are read per query: only those the query can select. Everything an
// open base holds is valid while the file keeps the stamp it had when
// opened.
class OpenBase {
public:
    // Opens path; on failure returns null with *why.
    static std::unique_ptr<OpenBase> open(const QString& path, JetHeader* header, QString* why);

    // Checks the file against the stamp taken when it was opened and opens it
    // again when another program has changed it (or a read found it changed).
    // Throws Failure (FileNotFound, UnrecognizedFormat) when the file is gone
    // or no longer opens; with refuseUnopenable, a file that no longer opens
    // is refused as damaged instead.
    void refresh(bool refuseUnopenable);

    const QString& path() const { return m_path; }
    const FileStamp& stamp() const { return m_stamp; }

    // The table's columns, read once per file state. Throws Failure
    // (TableNotFound for a table the file lacks).
    std::shared_ptr<const TableSchema> schema(const QString& name);

    // The rows of the table that the request selects: from the rows kept of
    // an equal request on this file state, or read now (and kept).
    std::shared_ptr<const RowsRead> rows(const QString& name, const RowRequest& request);

    // The reader helper's process id while one runs (0: none).
    qint64 helperPid() const { return m_reader ? m_reader->helperProcessId() : 0; }
    // What is plainly wrong with the file as last opened (OpenResult::damage).
    const QStringList& damage() const { return m_damage; }

private:
    explicit OpenBase(QString path) : m_path(std::move(path)) {}

    void checkRead(const db::ReadResult& read, const QString& name);
    bool reopen(JetHeader* header, QString* why);

    QString m_path;
    FileStamp m_stamp;
    QStringList m_damage;
    bool m_changedWhileRead = false;  // opened again before the next read
    std::unique_ptr<TableReader> m_reader;
    QHash<QString, std::shared_ptr<const TableSchema>> m_schemas;  // by folded name
    KeptRows m_kept;
};

}  // namespace korvel::db
