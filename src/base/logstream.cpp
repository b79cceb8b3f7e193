/*
 * Writes log texts to a descriptor, without waiting when it is a socket or pipe, and folds repeats
 * into a count. writeText leaves out a repeat inside the time window; whatever passes goes to
 * writeLines, which splits it into prefixed lines. Output cut short is kept and finished before
 * anything else is written, while lines that found no room are counted and announced later.
 */
#include "logstream.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace korvel {

// Control characters become their visible pictures, so 0x1B turns into U+241B. Line breaks are
// replaced too, which keeps a text treated here on one line in writeLines.
QString visibleControls(QString text) {
    for (QChar& c : text) {
        if (c.unicode() < 0x20 && c != u'\t')
            c = QChar(char16_t(0x2400 + c.unicode()));
        else if (c.unicode() == 0x7F)
            c = QChar(char16_t(0x2421));
    }
    return text;
}

LogStream::LogStream(int fd, Clock clock)
    : m_fd(fd), m_journal(isJournalStream(fd)), m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [timer = std::make_shared<QElapsedTimer>()] {
            if (!timer->isValid()) timer->start();
            return timer->elapsed();
        };
    }
    m_lastSweep = m_clock();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        m_socket = true;  // send() takes MSG_DONTWAIT per call
    } else if (S_ISFIFO(st.st_mode)) {
        // A pipe opened anew is a description of our own, so making it
        // non-blocking leaves the inherited one (which the helpers and the
        // parent share) as it is.
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        m_ownFd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_ownFd >= 0)
            m_fd = m_ownFd;
        else
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

LogStream::~LogStream() {
    // The counts go out through m_fd, which may be m_ownFd, so this comes before the close.
    flushRepeats();
    if (m_ownFd >= 0) ::close(m_ownFd);
}

void LogStream::writeText(const QString& text, LogPriority priority) {
    const qint64 now = m_clock();
    // Sweeping may remove entries, so it runs before the lookup that yields an iterator.
    if (now - m_lastSweep >= kRepeatWindowMs) sweep(now);
    auto it = m_recent.find(text);
    if (it != m_recent.end()) {
        // The window runs from the last time the text was written, not from its last repeat, so a
        // text that keeps coming still appears once its window is over.
        if (now - it->writtenAt < kRepeatWindowMs) {
            ++it->leftOut;
            return;
        }
        // Its window is over: the count of what it left out, then the text.
        if (it->leftOut > 0)
            writeLines(text + QStringLiteral(" … повторено %1 раз").arg(it->leftOut), it->priority);
        it->leftOut = 0;
        it->writtenAt = now;
    } else if (m_recent.size() < kRememberedTexts) {
        // With the table full a new text is written but not remembered, so its repeats are written
        // too until a sweep makes room.
        m_recent.insert(text, Recent{now, 0, priority});
    }
    writeLines(text, priority);
}

void LogStream::flushRepeats() {
    sweep(m_clock());
}

void LogStream::sweep(qint64 now) {
    m_lastSweep = now;
    // The counts in the order their texts were written.
    std::vector<std::pair<qint64, QString>> counted;
    for (auto it = m_recent.cbegin(); it != m_recent.cend(); ++it)
        if (it->leftOut > 0) counted.emplace_back(it->writtenAt, it.key());
    std::sort(counted.begin(), counted.end());
    for (const auto& [writtenAt, text] : counted) {
        Recent& r = m_recent[text];
        writeLines(text + QStringLiteral(" … повторено %1 раз").arg(r.leftOut), r.priority);
        r.leftOut = 0;
    }
    // Entries still inside their window stay, with the count at zero, so that further repeats are
    // left out and counted afresh.
    m_recent.removeIf(
        [now](const auto& entry) { return now - entry.value().writtenAt >= kRepeatWindowMs; });
}

LogStream::Result LogStream::writeSome(const QByteArray& bytes, qsizetype* written) {
    *written = 0;
    while (*written < bytes.size()) {
        const char* data = bytes.constData() + *written;
        const size_t size = size_t(bytes.size() - *written);
        const ssize_t n = m_socket ? ::send(m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : ::write(m_fd, data, size);
        if (n > 0) {
            *written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full pipe or socket and a real error end alike; 4 of 10 bytes taken gives Partly.
        break;
    }
    if (*written == bytes.size()) return Result::Whole;
    return *written > 0 ? Result::Partly : Result::Nothing;
}

bool LogStream::finishRest() {
    if (m_rest.isEmpty()) return true;
    qsizetype written = 0;
    const Result r = writeSome(m_rest, &written);
    m_rest.remove(0, written);
    return r == Result::Whole;
}

void LogStream::writeLines(const QString& text, LogPriority priority) {
    QString t = text;
    // Pairs go first: otherwise "a\r\nb" would become three lines, the middle one empty.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray prefix = journalPrefix(priority, m_journal);
    QByteArray bytes;
    qint64 lines = 0;
    for (const QString& line : t.split(QLatin1Char('\n'))) {
        bytes += prefix + line.toUtf8() + '\n';
        ++lines;
    }
    // Text written behind an unfinished line would run into it, so the new lines are given up and
    // counted.
    if (!finishRest()) {
        m_dropped += lines;
        return;
    }
    if (m_dropped > 0) {
        const QByteArray note =
            journalPrefix(LogPriority::Warning, m_journal) +
            QStringLiteral("Не записано строк журнала: %1\n").arg(m_dropped).toUtf8();
        qsizetype written = 0;
        const Result r = writeSome(note, &written);
        if (r == Result::Nothing) {
            m_dropped += lines;
            return;
        }
        // The note now carries the old count. With 5 lines lost and a 2-line text, a note cut
        // short still says 5, and the counter restarts at 2 for the text given up here.
        m_dropped = 0;
        if (r == Result::Partly) {
            m_rest = note.mid(written);
            m_dropped = lines;
            return;
        }
    }
    qsizetype written = 0;
    switch (writeSome(bytes, &written)) {
        case Result::Whole:
            return;
        case Result::Partly:
            // The line that was begun is finished first; the rest of a
            // multi-line text goes with it.
            m_rest = bytes.mid(written);
            return;
        case Result::Nothing:
            m_dropped += lines;
            return;
    }
}

}  // namespace korvel
