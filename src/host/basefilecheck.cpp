/*
 * Finds out why a base file did not open by trying the steps again in order: stat, open, then a
 * read of the first bytes. The first step that fails decides the answer, and a file that passes
 * them all is reported as damaged, so this is meant for a file whose opening has already failed.
 */
#include "basefilecheck.h"

#include "exitstatus.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace korvel {

namespace {

BaseFileFault systemError(int error) {
    return {error == EACCES || error == EPERM ? kExitNoPermission : kExitNoInput,
            QString::fromLocal8Bit(std::strerror(error))};
}

// A Jet 3 or 4 file (and ACE, its successor) begins with the version
// marker 00 01 00 00 and its engine's name.
bool hasJetSignature(const char* head, ssize_t size) {
    static const char kMarker[4] = {0, 1, 0, 0};
    // The comparisons reach byte 19 (4 of marker, 15 of name), so the size test must come first. A
    // shorter file counts as not Jet.
    if (size < 20 || std::memcmp(head, kMarker, 4) != 0) return false;
    return std::memcmp(head + 4, "Standard Jet DB", 15) == 0 ||
           std::memcmp(head + 4, "Standard ACE DB", 15) == 0;
}

}  // namespace

BaseFileFault diagnoseBaseFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) return systemError(errno);
    // Opening a directory read-only succeeds on Linux, so it is ruled out here to get the clear
    // system text.
    if (S_ISDIR(info.st_mode)) return systemError(EISDIR);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError(errno);
    char head[20];
    const ssize_t size = ::read(fd, head, sizeof head);
    // Saved before close(), which may overwrite errno. The value means something only when size is
    // negative.
    const int readError = errno;
    ::close(fd);
    if (size < 0) return systemError(readError);
    if (size == 0) return {kExitNoInput, QStringLiteral("an empty file")};
    if (!hasJetSignature(head, size)) return {kExitNoInput, QStringLiteral("not a Jet database")};
    return {kExitNoInput, QStringLiteral("a damaged Jet database")};
}

}  // namespace korvel
