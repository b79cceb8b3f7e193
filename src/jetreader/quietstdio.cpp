/*
 * Swaps descriptors 1 and 2 for a sink until the first restore(), run by captured() or the
 * destructor, whichever comes first.
 */
#include "jetreader/quietstdio.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace korvel::db {

QuietStdio::QuietStdio() {
    // Text buffered earlier must leave through the old descriptors, or it would land in the sink.
    std::fflush(stdout);
    std::fflush(stderr);
    m_sink = memfd_create("korvel-libmdb", MFD_CLOEXEC);
    if (m_sink < 0) m_sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (m_sink < 0) return;
    m_savedOut = ::dup(STDOUT_FILENO);
    m_savedErr = ::dup(STDERR_FILENO);
    ::dup2(m_sink, STDOUT_FILENO);
    ::dup2(m_sink, STDERR_FILENO);
}

QuietStdio::~QuietStdio() {
    restore();
    if (m_sink >= 0) ::close(m_sink);
}

QString QuietStdio::captured() {
    restore();
    if (m_sink < 0) return {};
    char buffer[2048];
    // Reads from offset 0 wherever writing stopped; the write-only /dev/null fallback fails here,
    // giving an empty string.
    ssize_t n = ::pread(m_sink, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    return QString::fromUtf8(buffer, int(n)).trimmed();
}

void QuietStdio::restore() {
    if (m_restored) return;
    m_restored = true;
    // Flushed before the descriptors return, so leftover buffered output still goes to the sink.
    std::fflush(stdout);
    std::fflush(stderr);
    if (m_savedOut >= 0) {
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::close(m_savedOut);
    }
    if (m_savedErr >= 0) {
        ::dup2(m_savedErr, STDERR_FILENO);
        ::close(m_savedErr);
    }
}

}  // namespace korvel::db
