/*
 * Puts messages, questions and input prompts on screen and passes log lines on to sinks. Modal
 * calls wrap exec() in a ModalScope and return the answer, while notices sit in m_notices under a
 * key of icon, title and text until their box is destroyed. Notices beyond the limit end in
 * writeLog(), which queues lines until setSinks() supplies a target. setBusy(), showBox() and the
 * destructor share m_busyDepth and must keep their pushes and pops on Qt's override cursor stack
 * in balance.
 */
#include "qtoperator.h"

#include "base/modalstate.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace korvel {

namespace {

QMessageBox::Icon toQt(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Information:
            return QMessageBox::Information;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Question:
            return QMessageBox::Question;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QString titleOrProgram(const QString& title) {
    return title.isEmpty() ? kProgramTitle : title;
}

QString countLine(int count) {
    return QStringLiteral("Всего таких сообщений: %1").arg(count);
}

}  // namespace

QtOperator::QtOperator(QObject* parent) : QObject(parent) {}

// Pops one override cursor for each setBusy(true) still open; otherwise the application would keep
// the wait cursor after this object is gone.
QtOperator::~QtOperator() {
    // A box that goes removes its own entry: the hash is not walked meanwhile.
    const QHash<QString, Notice> notices = std::exchange(m_notices, {});
    for (const Notice& n : notices)
        if (n.box) delete n.box.data();
    while (m_busyDepth-- > 0) QApplication::restoreOverrideCursor();
}

QString QtOperator::displayText(const QString& text) {
    QString t = text;
    // CR LF has to go first: replacing lone CRs first would turn each CR LF into two line breaks.
    // "a\r\nb\rc" becomes "a\nb\nc".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// The QPointer turns null when the window is destroyed, so a box then simply has no parent.
QWidget* QtOperator::boxParent() const {
    return (m_parentWindow && m_parentWindow->isVisible()) ? m_parentWindow.data() : nullptr;
}

BoxAnswer QtOperator::showBox(const QString& text, const QString& title, BoxIcon icon,
                              BoxButtons buttons) {
    QMessageBox box(toQt(icon), titleOrProgram(title), displayText(text), QMessageBox::NoButton,
                    boxParent());
    // Enter answers Yes; Escape or closing the window answers No.
    if (buttons == BoxButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    // The cursor may be the busy one while a request is served; the box is
    // answered with the ordinary pointer.
    const bool busy = m_busyDepth > 0;
    // The decision is kept in a local so that push and pop stay paired even if m_busyDepth changes
    // while the box runs its own event loop.
    if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
    int result;
    {
        ModalScope modal;
        result = box.exec();
    }
    if (busy) QApplication::restoreOverrideCursor();
    if (buttons == BoxButtons::Ok) return BoxAnswer::Ok;
    return result == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

// The 0x1F separators keep the parts apart: title "ab" with text "c" and title "a" with text "bc"
// get different keys.
QString QtOperator::noticeKey(const QString& text, const QString& title, BoxIcon icon) {
    return QString::number(int(icon)) + QChar(0x1f) + title + QChar(0x1f) + text;
}

void QtOperator::showNotice(const QString& text, const QString& title, BoxIcon icon) {
    const QString key = noticeKey(text, title, icon);
    auto it = m_notices.find(key);
    if (it != m_notices.end() && it->box) {
        ++it->count;
        it->box->setInformativeText(countLine(it->count));
        return;
    }
    // An entry whose box is already gone must not count towards the limit below.
    if (it != m_notices.end()) m_notices.erase(it);

    // With 10 notices open, an eleventh different one is only logged, as text without its title or
    // icon. Repeats of an open notice were handled above and still count.
    if (m_notices.size() >= kMaxOpenNotices) {
        writeLog(displayText(text));
        return;
    }

    auto* box = new QMessageBox(toQt(icon), titleOrProgram(title), displayText(text),
                                QMessageBox::Ok, nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    m_notices.insert(key, Notice{box, text, 1});
    // The key is captured by value because the handler runs long after this call. Passing this as
    // context drops the connection when the operator is destroyed.
    connect(box, &QObject::destroyed, this, [this, key] { m_notices.remove(key); });
    box->show();
}

QList<QMessageBox*> QtOperator::openNotices() const {
    QList<QMessageBox*> boxes;
    for (const Notice& n : m_notices)
        if (n.box) boxes.append(n.box.data());
    return boxes;
}

// Title and icon are not compared, so the first open notice in hash order with this text answers.
int QtOperator::noticeCount(const QString& text) const {
    for (const Notice& n : m_notices)
        if (n.box && n.text == text) return n.count;
    return 0;
}

std::optional<QString> QtOperator::inputBox(const QString& prompt, const QString& title,
                                            const QString& defaultText) {
    QInputDialog dialog(boxParent());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(titleOrProgram(title));
    dialog.setLabelText(displayText(prompt));
    dialog.setTextValue(defaultText);
    int result;
    {
        ModalScope modal;
        result = dialog.exec();
    }
    // Cancelling gives nullopt, which differs from accepting an empty line.
    if (result != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

void QtOperator::setBusy(bool busy) {
    if (busy) {
        ++m_busyDepth;
        // Calls nest: each level pushes its own cursor, and the wait cursor goes only when the
        // last level is popped.
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_busyDepth > 0) {
        // A surplus setBusy(false) is ignored, since popping here would remove a cursor that
        // someone else pushed.
        --m_busyDepth;
        QApplication::restoreOverrideCursor();
    }
}

void QtOperator::writeLog(const QString& text) {
    if (m_log)
        m_log(text);
    else
        m_pendingLog.append(text);
}

void QtOperator::writeMess(const QString& text) {
    if (m_mess)
        m_mess(text);
    else
        m_pendingMess.append(text);
}

// The two sinks are independent: if only one is given, the other's lines go on being queued.
void QtOperator::setSinks(Sink log, Sink mess) {
    m_log = std::move(log);
    m_mess = std::move(mess);
    if (m_log) {
        // The queue is swapped out before the loop, so the sink may call writeLog() without
        // changing the list being walked; such a line goes straight to the sink.
        const QStringList lines = std::exchange(m_pendingLog, {});
        for (const QString& line : lines) m_log(line);
    }
    if (m_mess) {
        const QStringList lines = std::exchange(m_pendingMess, {});
        for (const QString& line : lines) m_mess(line);
    }
}

// Empties the log queue, so these lines will not reach a sink attached later. Queued writeMess()
// lines stay.
QStringList QtOperator::takePendingLog() {
    return std::exchange(m_pendingLog, {});
}

}  // namespace korvel
