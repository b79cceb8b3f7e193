#pragma once

// What LibmdbReader keeps of an open file: libmdb's side of it (libmdbfile.h),
// the file mapped for the page reader with the checks of its pages, and per
// table its definition, its columns and the indexes built on it. This header
// stays clear of mdbtools' headers: libmdb's types are only named here.

#include "jetreader/libmdbreader.h"
#include "jetreader/pagecheck.h"
#include "jetreader/pagereader.h"
#include "jetreader/refusals.h"
#include "jetwire/filestamp.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

struct S_MdbTableDef;  // libmdb's MdbTableDef

namespace korvel::db {

struct LibmdbFile;

// An index of one Text column: the folded text of each row (foldedKey) to
// the places of the rows that hold it, in stored order.
struct ColumnIndex {
    QHash<QString, std::vector<RowLocation>> rows;
    // The scan's fault (TableScanner::fault): requests keyed on the index
    // are refused with it, as a whole read would be.
    QString fault;
    qint64 bytes = 0;
    quint64 lastUse = 0;
    // Built when the file had just been written: it may be written again
    // within the same tick of its times, unseen by its stamp, so the pages
    // it was built from are checked before each use.
    bool racy = false;
    std::vector<PageCheck::PageSum> pages;
};

// A table as far as it has been read: its definition from libmdb, its
// columns, and the indexes built on it.
struct TableState {
    S_MdbTableDef* definition = nullptr;  // freed by libmdb with the state
    TableData schema;                     // name and columns, no rows
    TableLayout layout;                   // for the page reader
    std::map<int, ColumnIndex> indexes;   // by column
    // The checksum of the definition's page when it was read (page reader
    // only): a definition written since is read again.
    std::uint64_t definitionSum = 0;

    TableState() = default;
    TableState(const TableState&) = delete;
    TableState& operator=(const TableState&) = delete;
    ~TableState();
};

struct LibmdbReader::Handle {
    // libmdb's handle of the file and its catalogue; closed last.
    std::unique_ptr<LibmdbFile> libmdb;
    QString path;  // as opened, for error texts
    // The file mapped for our own page reader (Jet 4 files without page
    // encryption); not open when libmdb reads the rows itself.
    PageFile pages;
    std::map<QString, std::unique_ptr<TableState>> states;  // by lower-case name
    quint64 useCounter = 0;
    // The last row chunk sendRows sent: its room holds the next one, so that
    // a request does not take 320 KB from the system and give them back.
    QByteArray spareChunk;
    // The file's name as opened (encoded, for its stamp), its stamp then,
    // and the pages the read under way has used (page reader only).
    QByteArray encodedPath;
    std::optional<FileStamp> opened;
    PageCheck check;
    // pages.pageChanges() when the mapped pages were last given back.
    std::uint64_t releasedAt = 0;

    Handle();
    ~Handle();
};

// The state of the table named, read from the file on first use
// (libmdbcatalog.cpp). Null with *why set when there is none.
TableState* tableState(LibmdbReader::Handle& h, const QString& name, Refusal* why);

}  // namespace korvel::db
