#pragma once

// One line on standard error that tells how far a long command has come,
// rewritten in place; only when standard error is a terminal (a log or a
// pipe gets nothing of it).

#include <QElapsedTimer>
#include <QString>

class ProgressLine {
public:
    explicit ProgressLine(const char* command);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Shows text (a few times a second at most, unless now).
    void show(const QString& text, bool now = false);
    // Takes the line away, before other output on standard error.
    void clear();

private:
    QString m_command;
    bool m_terminal = false;
    bool m_shown = false;
    QElapsedTimer m_since;
};
