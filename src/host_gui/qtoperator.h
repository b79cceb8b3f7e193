#pragma once

#include "base/operator.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

namespace korvel {

// The operator interface of korvel, with Qt widgets.
//
// Boxes, questions and the input box are modal (QMessageBox, QInputDialog):
// each holds a ModalScope while it is open, so that the server holds socket
// events until the operator has answered. A box without a title of its own
// is titled "Лирдана"; a CR (or CR LF) in a text starts a new line.
//
// Notices are shown without blocking the event loop: a non-modal box that
// returns at once. A notice equal to one still open (same title, text and
// icon) is not shown again; the open box counts it instead. At most
// kMaxOpenNotices different notices are open at a time; further ones go to
// the server log, so a client cannot flood the screen with windows.
//
// The two text sinks go to the console once it is attached (setSinks); the
// lines written before that (start-up's diagnostics) are kept and handed
// over then.
class QtOperator : public QObject, public Operator {
    Q_OBJECT
public:
    static constexpr int kMaxOpenNotices = 10;

    explicit QtOperator(QObject* parent = nullptr);
    ~QtOperator() override;

    BoxAnswer showBox(const QString& text, const QString& title, BoxIcon icon,
                      BoxButtons buttons) override;
    void showNotice(const QString& text, const QString& title, BoxIcon icon) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    void setBusy(bool busy) override;
    void writeLog(const QString& text) override;
    void writeMess(const QString& text) override;

    using Sink = std::function<void(const QString&)>;
    // Attaches the console's two boxes; the lines kept so far are written to
    // them now, in order. Empty sinks detach (lines are kept again).
    void setSinks(Sink log, Sink mess);
    // Lines written while no sink was attached (for main(): start-up ended
    // before the console existed).
    QStringList takePendingLog();

    // The window that boxes are centred on while it is visible.
    void setParentWindow(QWidget* window) { m_parentWindow = window; }

    // The open notice boxes (for tests).
    QList<QMessageBox*> openNotices() const;
    // How many times the open notice with that text was raised (0: none open).
    int noticeCount(const QString& text) const;

    // The text as a box shows it: CR LF and lone CR become line breaks.
    static QString displayText(const QString& text);

private:
    struct Notice {
        QPointer<QMessageBox> box;
        QString text;
        int count = 0;
    };
    QWidget* boxParent() const;
    static QString noticeKey(const QString& text, const QString& title, BoxIcon icon);

    Sink m_log;
    Sink m_mess;
    QStringList m_pendingLog;
    QStringList m_pendingMess;
    QPointer<QWidget> m_parentWindow;
    QHash<QString, Notice> m_notices;
    int m_busyDepth = 0;
};

}  // namespace korvel
