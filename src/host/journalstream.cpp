/*
 * Flattens a text to a single line, puts the journal's priority prefix in front where the stream
 * calls for it, and writes and flushes it at once.
 */
#include "journalstream.h"

#include "base/journal.h"

#include <QByteArray>

namespace korvel {

QByteArray journalPrefix(int fd, int priority) {
    return journalPrefix(LogPriority(priority), isJournalStream(fd));
}

void writeJournalLine(std::FILE* stream, int priority, const QString& text) {
    QString line = text;
    // The pair goes first, so that CR LF becomes one space and not two.
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = journalPrefix(fileno(stream), priority) + line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace korvel
