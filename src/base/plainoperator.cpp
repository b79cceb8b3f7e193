/*
 * An operator with no person behind it: it keeps recent boxes, notices and lines in bounded rings,
 * echoes to a LogStream if it has one, and answers questions from preset answers or, when holding,
 * from answerHeld(). Notices equal to the one echoed just before are only counted; the next echoed
 * line, flushRepeats() or the destructor writes the count. The destructor may thus still write, so
 * the stream must be alive then.
 */
#include "plainoperator.h"

#include "modalstate.h"

#include <QEventLoop>

namespace korvel {

namespace {

QString recentText(const QString& text) {
    if (text.size() <= PlainOperator::kRecentTextChars) return text;
    qsizetype keep = PlainOperator::kRecentTextChars;
    // Cutting between the halves of a surrogate pair would leave a broken character, so the cut
    // moves back one unit. With the ellipsis the result may be one unit over the bound.
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + QChar(0x2026);  // "…"
}

// Appends to a ring, dropping the oldest entries past the bounds.
template <typename T, typename Size>
void keepRecent(QList<T>& ring, qsizetype& bytes, T entry, Size size) {
    // Measured before the move empties the entry. The size function must give the same figure on
    // removal, or the byte total drifts.
    bytes += size(entry);
    ring.append(std::move(entry));
    // The byte bound never removes the last entry, so one that exceeds it alone is still kept
    // until the next arrives.
    while (ring.size() > PlainOperator::kRecentLines ||
           (bytes > PlainOperator::kRecentBytes && ring.size() > 1)) {
        bytes -= size(ring.first());
        ring.removeFirst();
    }
}

qsizetype textSize(const QString& s) {
    return s.size() * qsizetype(sizeof(QChar));
}

LogPriority priorityOf(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Error:
            return LogPriority::Error;
        case BoxIcon::Warning:
        case BoxIcon::Question:
            return LogPriority::Warning;
        default:
            return LogPriority::Notice;
    }
}

// A box's text as one line of the stream: its lines joined by a blank, the
// empty ones left out, so that the journal holds the box as one entry.
QString oneLineBox(const QString& text) {
    QString joined;
    for (QStringView line : QStringView(text).tokenize(u'\n', Qt::SkipEmptyParts)) {
        for (QStringView part : line.tokenize(u'\r', Qt::SkipEmptyParts)) {
            if (part.trimmed().isEmpty()) continue;
            if (!joined.isEmpty()) joined += u' ';
            joined += part;
        }
    }
    return joined;
}

}  // namespace

PlainOperator::PlainOperator(LogStream* echo) : m_echo(echo) {}

void PlainOperator::record(Shown shown) {
    // Only the text is shortened; the title is kept whole but counts towards the bytes.
    shown.text = recentText(shown.text);
    keepRecent(m_shown, m_shownBytes, std::move(shown),
               [](const Shown& s) { return textSize(s.text) + textSize(s.title); });
}

PlainOperator::~PlainOperator() {
    if (m_heldLoop) m_heldLoop->exit();
    flushRepeats();
}

void PlainOperator::flushRepeats() {
    // The count is taken and zeroed before echo(), which calls back here while it is above zero
    // and would otherwise recurse without end. The text is copied because echo() clears it. One
    // notice and three repeats end as "… (ещё 3)".
    const int repeats = m_repeats;
    m_repeats = 0;
    const QString last = m_lastNotice;
    m_lastNotice.clear();
    if (repeats > 0)
        echo(last + QStringLiteral(" (ещё ") + QString::number(repeats) + u')', m_lastPriority);
}

void PlainOperator::echo(const QString& text, LogPriority priority) {
    if (!m_echo) return;
    // The pending count goes out first, so that it stands before the line that ended the run.
    if (m_repeats > 0) flushRepeats();
    m_lastNotice.clear();
    m_echo->writeText(text, priority);
}

BoxAnswer PlainOperator::showBox(const QString& text, const QString& title, BoxIcon icon,
                                 BoxButtons buttons) {
    record({Shown::Box, text, title, icon, buttons});
    // A box is the operator's text, a notice whatever its icon: where a box
    // ends start-up, the cause has its own line at error priority on
    // standard error. A question stays a warning: its fixed answer decides
    // what the server does next.
    echo(QLatin1Char('[') + (title.isEmpty() ? kProgramTitle : title) + QStringLiteral("] ") +
             oneLineBox(text),
         buttons == BoxButtons::Ok ? LogPriority::Notice : LogPriority::Warning);
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;

    // Holding takes precedence over the preset answers. The return value is read before ModalScope
    // ends, so nothing that closed() sets off can change the answer.
    if (m_hold) {
        ModalScope modal;
        QEventLoop loop;
        m_heldLoop = &loop;
        loop.exec();
        m_heldLoop = nullptr;
        return m_heldAnswer;
    }
    // The first matching fragment in the order of the setAnswer() calls wins, so a narrower one
    // must be set before a wider one.
    for (const auto& [fragment, answer] : m_answers)
        if (text.contains(fragment)) return answer;
    return m_defaultAnswer;
}

void PlainOperator::answerHeld(BoxAnswer answer) {
    if (!m_heldLoop) return;
    m_heldAnswer = answer;
    m_heldLoop->exit();
}

void PlainOperator::showNotice(const QString& text, const QString& title, BoxIcon icon) {
    record({Shown::Notice, text, title, icon, BoxButtons::Ok});
    const QString line =
        QLatin1Char('[') + (title.isEmpty() ? kProgramTitle : title) + QStringLiteral("] ") + text;
    // Only an unbroken run is counted, as any other echoed line clears m_lastNotice. The repeat
    // has still been recorded above.
    if (m_echo && line == m_lastNotice) {
        ++m_repeats;
        return;
    }
    const LogPriority priority =
        priorityOf(icon) == LogPriority::Error ? LogPriority::Error : LogPriority::Warning;
    echo(line, priority);
    // Set after echo(), which clears it.
    m_lastNotice = line;
    m_lastPriority = priority;
}

std::optional<QString> PlainOperator::inputBox(const QString& prompt, const QString& title,
                                               const QString& /*defaultText*/) {
    record({Shown::Input, prompt, title, BoxIcon::None, BoxButtons::Ok});
    return m_inputAnswer;
}

void PlainOperator::setBusy(bool busy) {
    // A count rather than a flag, so nested busy spans work; each on needs its off.
    m_busy += busy ? 1 : -1;
}

void PlainOperator::writeLog(const QString& text) {
    // Both writeQuoted functions are overridden here; the base versions call writeLog() and
    // writeMess(), which would then call each other endlessly.
    writeQuotedLog(text, text);
}

void PlainOperator::writeMess(const QString& text) {
    writeQuotedMess(text, text);
}

void PlainOperator::writeQuotedLog(const QString& text, const QString& streamText) {
    // The ring keeps the client's text as sent, and only the stream gets the visible form.
    keepRecent(m_log, m_logBytes, recentText(text), textSize);
    echo(streamText, LogPriority::Info);
}

void PlainOperator::writeQuotedMess(const QString& text, const QString& streamText) {
    keepRecent(m_mess, m_messBytes, recentText(text), textSize);
    echo(streamText, LogPriority::Info);
}

void PlainOperator::setAnswer(const QString& textFragment, BoxAnswer answer) {
    m_answers.append({textFragment, answer});
}

void PlainOperator::clear() {
    m_shown.clear();
    m_log.clear();
    m_mess.clear();
    // The totals must go with the rings, or later entries would be dropped too early. Preset
    // answers and a pending repeat count stay.
    m_shownBytes = m_logBytes = m_messBytes = 0;
}

}  // namespace korvel
