#pragma once

#include <QString>

#include <cstdio>

namespace korvel {

// Start-up's one-line errors on standard error, with the journal's priority
// prefix when standard error is the journal (base/journal.h tells).

// The journal's priority prefix ("<3>" for an error) when fd is the journal,
// else an empty text. The priorities are syslog's: 3 error, 4 warning,
// 6 information.
QByteArray journalPrefix(int fd, int priority);

// Writes one line of text (line breaks inside become spaces) with the
// journal's prefix of that priority when the stream is the journal.
void writeJournalLine(std::FILE* stream, int priority, const QString& text);

}  // namespace korvel
