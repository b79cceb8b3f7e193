/*
 * Keeps one status line on standard error, redrawn in place: show() draws it and notes that it
 * stands there, and clear() erases it if so.
 */
#include "progress.h"

#include <cstdio>

#include <unistd.h>

ProgressLine::ProgressLine(const char* command)
    : m_command(QString::fromUtf8(command)), m_terminal(::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::show(const QString& text, bool now) {
    if (!m_terminal) return;
    // The timer is invalid until the first draw, so the first text appears without waiting.
    if (!now && m_since.isValid() && m_since.elapsed() < 200) return;
    m_since.start();
    // Back to the line's start, the text, the rest of the line cleared.
    std::fprintf(stderr, "\r%s: %s\033[K", m_command.toUtf8().constData(),
                 text.toUtf8().constData());
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::clear() {
    if (!m_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}
