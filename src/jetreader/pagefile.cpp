/*
 * Maps a whole file read-only and keeps a zero-padded copy of what follows its last whole page.
 * open() drops any former mapping first, so page pointers given out before it or before close()
 * must no longer be used.
 */
#include "jetreader/pagefile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::db {

PageFile::~PageFile() {
    close();
}

bool PageFile::open(const QString& path, QString* why) {
    close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        *why = QStringLiteral("пустой файл");
        return false;
    }
    void* mapped = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_data = static_cast<const unsigned char*>(mapped);
    m_bytes = std::size_t(st.st_size);
    // The cap leaves room for the tail page's number, m_pages + 1 pages in all, within 32 bits.
    m_pages = std::uint32_t(qMin<std::size_t>(m_bytes / kPageSize, 0xFFFFFFFEu));
    // The page that starts where the whole ones end, as libmdb reads it: the
    // file's last bytes, zeros after them (all zeros when the file ends on a
    // page boundary).
    m_tailBytes.assign(kPageSize, 0);
    // A file of 10000 bytes has 2 whole pages; the tail takes the 1808 bytes from 8192 on, then
    // 2288 zeros.
    const std::size_t tailFrom = std::size_t(m_pages) * kPageSize;
    if (m_bytes > tailFrom)
        std::memcpy(m_tailBytes.data(), m_data + tailFrom,
                    qMin<std::size_t>(m_bytes - tailFrom, kPageSize));
    m_tail = m_tailBytes.data();
    return true;
}

void PageFile::release() const {
    if (m_data) ::madvise(const_cast<unsigned char*>(m_data), m_bytes, MADV_DONTNEED);
}

void PageFile::close() {
    if (m_data) ::munmap(const_cast<unsigned char*>(m_data), m_bytes);
    // Null here makes a second close() harmless, as when the destructor follows an explicit one.
    m_data = nullptr;
    m_bytes = 0;
    m_pages = 0;
    m_tail = nullptr;
}

}  // namespace korvel::db
