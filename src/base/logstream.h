#pragma once

#include "journal.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace korvel {

// A text a client sent, made safe for a line of a log: each control
// character (C0 but the tab, and DEL) becomes its symbol from Unicode's
// Control Pictures (CR as U+240D, LF as U+240A, NUL as U+2400), so the text
// can neither end its line nor begin a forged one. Windows-1251 text holds
// none of those symbols, so the form reads back unambiguously.
QString visibleControls(QString text);

// korveld's log on its standard output: UTF-8 lines, written without ever
// blocking the server. A CR or LF inside a text ends a line there. When the
// descriptor is the journal, every line starts with its priority prefix.
// What the reader does not take now is not waited for: a line cut short is
// finished before the next one, and lines that cannot be written meanwhile
// are counted and dropped; once writing works again one line says how many.
// A reader that has gone (EPIPE, with SIGPIPE ignored) is treated the same.
//
// A text written within the last minute is not written again: one fault that
// every request meets (a damaged base) must not flood the journal. Such
// repeats are counted; once a minute (flushRepeats, which the server calls
// from a timer; also at the first write after the minute, and when the
// stream ends) one line for each such text says how many were left out:
// "text … повторено N раз". The operator's window and the web console keep
// every line: only this stream leaves repeats out.
class LogStream {
public:
    // Milliseconds of a steady clock (tests give their own).
    using Clock = std::function<qint64()>;
    static constexpr qint64 kRepeatWindowMs = 60000;
    // Texts remembered for the window; past that many, new texts are
    // written without being remembered, so memory stays bounded.
    static constexpr qsizetype kRememberedTexts = 1024;

    explicit LogStream(int fd, Clock clock = {});
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    void writeText(const QString& text, LogPriority priority);
    // Writes the count of each text left out since its last count, and
    // forgets the texts last written over a minute ago.
    void flushRepeats();
    bool isJournal() const { return m_journal; }
    // Lines dropped since the last note about them.
    qint64 dropped() const { return m_dropped; }

private:
    struct Recent {
        qint64 writtenAt = 0;
        qint64 leftOut = 0;
        LogPriority priority = LogPriority::Info;
    };
    void writeLines(const QString& text, LogPriority priority);
    void sweep(qint64 now);

    enum class Result { Whole, Partly, Nothing };
    Result writeSome(const QByteArray& bytes, qsizetype* written);
    bool finishRest();

    int m_fd;
    int m_ownFd = -1;  // a non-blocking descriptor of our own for a pipe
    bool m_socket = false;
    bool m_journal = false;
    QByteArray m_rest;  // the unwritten end of a line cut short
    qint64 m_dropped = 0;
    Clock m_clock;
    QHash<QString, Recent> m_recent;
    qint64 m_lastSweep = 0;
};

}  // namespace korvel
