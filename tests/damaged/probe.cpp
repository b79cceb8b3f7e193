// damaged_probe: measures what libmdb itself does on a file, and builds the
// damaged fixtures by hand.
//
//   damaged_probe raw FILE            read every user table with plain libmdb
//                                     calls (binding, mdb_ole_read_full)
//   damaged_probe sample OUT          write the writer-made sample base
//   damaged_probe make KIND IN OUT [TABLE [COLUMN|SEED|LENGTH]]
//       KIND: zeromap, zeroprop, cyclicprop, foreignprop, cyclicmemo, truncate,
//             flip, catalog
//
// Run it under `timeout` and `ulimit -v` to see a crash, a hang or growth.
#include "damaged/damage.h"

#include <glib.h>
#include <mdbtools.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <vector>

using namespace korvel::test::damage;

// Progress goes to stderr step by step, so the last line printed shows which libmdb call a crash
// or a hang happened in. Returns 3 when the file does not open, 4 without a catalog, and 0
// otherwise, even if some tables were unreadable.
static int rawRead(const char* path) {
    MdbHandle* mdb = mdb_open(path, MDB_NOFLAGS);
    if (!mdb) {
        std::fprintf(stderr, "probe: mdb_open failed\n");
        return 3;
    }
    std::fprintf(stderr, "probe: opened\n");
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog) {
        std::fprintf(stderr, "probe: no catalog\n");
        return 4;
    }
    std::fprintf(stderr, "probe: catalog of %u entries\n", catalog->len);
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (entry->object_type != MDB_TABLE || !mdb_is_user_table(entry)) continue;
        MdbTableDef* t = mdb_read_table(entry);
        if (!t) {
            std::fprintf(stderr, "probe: table %s unreadable\n", entry->object_name);
            continue;
        }
        mdb_read_columns(t);
        // libmdb keeps the addresses bound below and writes into them on each fetch, so neither
        // vector may be resized until the table has been walked.
        std::vector<std::vector<char>> buffers(t->num_cols, std::vector<char>(MDB_BIND_SIZE));
        std::vector<int> lens(t->num_cols);
        // libmdb numbers bound columns from 1, while the vectors and t->columns count from 0.
        for (unsigned c = 0; c < t->num_cols; ++c)
            mdb_bind_column(t, int(c) + 1, buffers[c].data(), &lens[c]);
        mdb_rewind_table(t);
        long rows = 0, oleBytes = 0;
        while (mdb_fetch_row(t)) {
            ++rows;
            for (unsigned c = 0; c < t->num_cols; ++c) {
                auto* col = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, c));
                // A length of 0 means the row holds no OLE data, so there is nothing to follow.
                if (col->col_type == MDB_OLE && lens[c] > 0) {
                    // Starting at 0 keeps the total right if the read leaves the size unset.
                    size_t size = 0;
                    void* bytes = mdb_ole_read_full(mdb, col, &size);
                    oleBytes += long(size);
                    // The buffer is allocated by libmdb for the caller; free also accepts the null
                    // of a failed read.
                    free(bytes);
                }
            }
        }
        std::fprintf(stderr, "probe: table %s: %ld rows, %ld OLE bytes\n", entry->object_name, rows,
                     oleBytes);
        mdb_free_tabledef(t);
    }
    mdb_close(mdb);
    std::fprintf(stderr, "probe: done\n");
    return 0;
}

// Takes the words after "make": KIND, IN, OUT and the optional rest, so a[3] is a table, a seed or
// a length depending on the kind. "flip in.mdb out.mdb 7" passes 7 and the default 16 to flipped.
// Returns 2 for unusable arguments or input, 1 when the damage or the write fails.
static int make(const QStringList& a) {
    if (a.size() < 3) return 2;
    const QString kind = a[0];
    QByteArray bytes = readFile(a[1]);
    // An empty input file is treated like one that cannot be read.
    if (bytes.isEmpty()) {
        std::fprintf(stderr, "probe: cannot read %s\n", qPrintable(a[1]));
        return 2;
    }
    // value() gives an empty string when the argument was left out, so the short forms need no
    // check of their own.
    const QString table = a.value(3);
    QString error;
    if (kind == u"zeromap")
        error = zeroUsageMap(bytes, table);
    else if (kind == u"zeroprop")
        error = zeroLengthPropertyRecord(bytes, table);
    else if (kind == u"cyclicprop")
        error = cyclicPropertyChain(bytes, table);
    else if (kind == u"foreignprop")
        error = foreignPropertyBlob(bytes, table);
    else if (kind == u"cyclicmemo")
        error = cyclicMemoChain(bytes, table, a.value(4));
    else if (kind == u"truncate")
        bytes = truncated(bytes, a.value(3).toLongLong());
    else if (kind == u"flip")
        bytes = flipped(bytes, a.value(3).toUInt(), a.value(4, QStringLiteral("16")).toInt());
    else if (kind == u"catalog") {
        // This kind only prints the entries of IN and returns before the write; OUT must still be
        // given to pass the count check above, but is not touched.
        for (const CatalogEntry& e : readCatalog(bytes, &error))
            std::printf("%s type %d flags %08x tdef %d at %d/%d\n", qPrintable(e.name), e.type,
                        e.flags, e.tdefPage, e.page, e.row);
        return error.isEmpty() ? 0 : 1;
    } else
        error = QStringLiteral("unknown kind");
    // The damage was done on the copy in memory, so an error here leaves OUT unwritten.
    if (!error.isEmpty()) {
        std::fprintf(stderr, "probe: %s\n", qPrintable(error));
        return 1;
    }
    return writeFile(a[2], bytes) ? 0 : 1;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // args has lost the program name, so args[1] is argv[2]; libmdb gets the path in its original
    // bytes, without a trip through QString.
    if (args.value(0) == u"raw" && args.size() == 2) return rawRead(argv[2]);
    if (args.value(0) == u"sample" && args.size() == 2)
        return writeFile(args[1], sampleBase()) ? 0 : 1;
    if (args.value(0) == u"make") return make(args.mid(1));
    std::fprintf(stderr, "usage: damaged_probe raw FILE | make KIND IN OUT [...]\n");
    return 2;
}
