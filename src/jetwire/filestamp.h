#pragma once

// What identifies one state of a file on disk, to tell whether it was
// written since it was opened.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace korvel::db {

// Any write changes it, unless it falls within the same tick of the file's
// times as the write before (same size).
struct FileStamp {
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path (encoded); none when it cannot be stat'ed.
std::optional<FileStamp> stampOf(const QByteArray& path);

// A file written this shortly before now may be written again within the
// same tick of its times (a few ms on a local disk, 2 s on FAT and some
// shares), unseen by its stamp: what is built from it then (an index) is
// checked against its pages before each use.
constexpr qint64 kRacyNs = 2000000000;

}  // namespace korvel::db
