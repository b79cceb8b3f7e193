#include "journalstream.h"

#include <QByteArray>

#include <sys/stat.h>

namespace korvel {

bool isJournalStream(int fd) {
    const QByteArray value = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = value.indexOf(':');
    if (colon <= 0) return false;
    bool okDevice = false;
    bool okInode = false;
    const qulonglong device = value.left(colon).toULongLong(&okDevice);
    const qulonglong inode = value.mid(colon + 1).toULongLong(&okInode);
    if (!okDevice || !okInode) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return qulonglong(info.st_dev) == device && qulonglong(info.st_ino) == inode;
}

QByteArray journalPrefix(int fd, int priority) {
    if (!isJournalStream(fd)) return QByteArray();
    return '<' + QByteArray::number(priority) + '>';
}

void writeJournalLine(std::FILE* stream, int priority, const QString& text) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = journalPrefix(fileno(stream), priority) + line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace korvel
