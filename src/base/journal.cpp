/*
 * Recognises the journal's stream by its identity and builds the priority prefix for its lines.
 */
#include "journal.h"

#include <sys/stat.h>
#include <cstdlib>

namespace korvel {

bool isJournalStream(int fd) {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (!value || !*value) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // Device 8 and inode 1234 give "8:1234"; a descriptor since redirected to a file no longer
    // matches.
    const QByteArray expected =
        QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino));
    return expected == QByteArray(value);
}

QByteArray journalPrefix(LogPriority priority, bool journal) {
    if (!journal) return QByteArray();
    return '<' + QByteArray::number(int(priority)) + '>';
}

}  // namespace korvel
