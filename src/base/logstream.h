#pragma once

#include "journal.h"

#include <QByteArray>
#include <QString>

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
class LogStream {
public:
    explicit LogStream(int fd);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    void writeText(const QString& text, LogPriority priority);
    bool isJournal() const { return m_journal; }
    // Lines dropped since the last note about them.
    qint64 dropped() const { return m_dropped; }

private:
    enum class Result { Whole, Partly, Nothing };
    Result writeSome(const QByteArray& bytes, qsizetype* written);
    bool finishRest();

    int m_fd;
    int m_ownFd = -1;  // a non-blocking descriptor of our own for a pipe
    bool m_socket = false;
    bool m_journal = false;
    QByteArray m_rest;  // the unwritten end of a line cut short
    qint64 m_dropped = 0;
};

}  // namespace korvel
