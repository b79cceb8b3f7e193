#pragma once

#include <QString>

#include <cstdio>

namespace korvel {

// Whether fd is connected to the journal: systemd sets JOURNAL_STREAM to the
// device and inode of the stream it gives the service, so a stream that was
// redirected since (to a file, a pipe) is not taken for it.
bool isJournalStream(int fd);

// The journal's priority prefix ("<3>" for an error) when fd is the journal,
// else an empty text. The priorities are syslog's: 3 error, 4 warning,
// 6 information.
QByteArray journalPrefix(int fd, int priority);

// Writes one line of text (line breaks inside become spaces) with the
// journal's prefix of that priority when the stream is the journal.
void writeJournalLine(std::FILE* stream, int priority, const QString& text);

}  // namespace korvel
