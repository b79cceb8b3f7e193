#include "plainoperator.h"

#include "modalstate.h"

#include <QEventLoop>

namespace korvel {

PlainOperator::PlainOperator(std::FILE* echo) : m_echo(echo) {}

PlainOperator::~PlainOperator() {
    if (m_heldLoop) m_heldLoop->exit();
    flushRepeats();
}

void PlainOperator::flushRepeats() {
    const int repeats = m_repeats;
    m_repeats = 0;
    const QString last = m_lastNotice;
    m_lastNotice.clear();
    if (repeats > 0) echo(last + QStringLiteral(" (ещё ") + QString::number(repeats) + u')');
}

void PlainOperator::echo(const QString& text) {
    if (!m_echo) return;
    if (m_repeats > 0) flushRepeats();
    m_lastNotice.clear();
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QByteArray bytes = t.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, bytes.size(), m_echo);
    std::fflush(m_echo);
}

BoxAnswer PlainOperator::showBox(const QString& text, const QString& title, BoxIcon icon,
                                 BoxButtons buttons) {
    m_shown.append({Shown::Box, text, title, icon, buttons});
    echo(QLatin1Char('[') + (title.isEmpty() ? kProgramTitle : title) + QStringLiteral("] ") +
         text);
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;

    if (m_hold) {
        ModalScope modal;
        QEventLoop loop;
        m_heldLoop = &loop;
        loop.exec();
        m_heldLoop = nullptr;
        return m_heldAnswer;
    }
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
    m_shown.append({Shown::Notice, text, title, icon, BoxButtons::Ok});
    const QString line =
        QLatin1Char('[') + (title.isEmpty() ? kProgramTitle : title) + QStringLiteral("] ") + text;
    if (m_echo && line == m_lastNotice) {
        ++m_repeats;
        return;
    }
    echo(line);
    m_lastNotice = line;
}

std::optional<QString> PlainOperator::inputBox(const QString& prompt, const QString& title,
                                               const QString& /*defaultText*/) {
    m_shown.append({Shown::Input, prompt, title, BoxIcon::None, BoxButtons::Ok});
    return m_inputAnswer;
}

void PlainOperator::setBusy(bool busy) { m_busy += busy ? 1 : -1; }

void PlainOperator::writeLog(const QString& text) {
    m_log.append(text);
    echo(text);
}

void PlainOperator::writeMess(const QString& text) {
    m_mess.append(text);
    echo(text);
}

void PlainOperator::setAnswer(const QString& textFragment, BoxAnswer answer) {
    m_answers.append({textFragment, answer});
}

void PlainOperator::clear() {
    m_shown.clear();
    m_log.clear();
    m_mess.clear();
}

}  // namespace korvel
