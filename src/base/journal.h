#pragma once

#include <QByteArray>

namespace korvel {

// Priorities of the lines a server writes, as syslog and the journal number
// them.
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Whether the descriptor is the journal's stream: systemd connects a
// service's standard output to the journal and sets JOURNAL_STREAM to
// "device:inode" of that socket.
bool isJournalStream(int fd);

// The prefix a journal line starts with ("<6>"), so that the journal takes
// the line's priority from the server and never from the text; empty when
// the stream is not the journal.
QByteArray journalPrefix(LogPriority priority, bool journal);

}  // namespace korvel
