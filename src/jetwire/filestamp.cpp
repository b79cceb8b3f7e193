/*
 * Takes a file's stamp with one stat call, folding seconds and nanoseconds into a single
 * nanosecond count, and gives none when stat fails.
 */
#include "jetwire/filestamp.h"

#include <sys/stat.h>

namespace korvel::db {

std::optional<FileStamp> stampOf(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return std::nullopt;
    FileStamp s;
    s.size = st.st_size;
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = st.st_ino;
    s.device = st.st_dev;
    return s;
}

}  // namespace korvel::db
