#pragma once

#include "logstream.h"
#include "operator.h"

#include <QList>
#include <QStringList>

class QEventLoop;

namespace korvel {

// The operator of korveld and of the tests: answers questions from a table
// instead of asking anybody, and keeps only the newest of what it was shown
// (a ring of kRecentLines entries and kRecentBytes of text for each of
// shown(), logLines() and messLines(), every text in it cut to
// kRecentTextChars), so a long run never grows it.
//
// With an echo stream (korveld's standard output) every log and message line
// and every box is written, whole, as UTF-8 text, one line each; a CR inside
// a text becomes a line break, but a client's text quoted in a line (see
// writeQuotedLog) keeps its control characters visible instead. A box or
// notice is written as "[title] text"; a burst of equal notices is written
// once, and its count follows as "[title] text (ещё N)" before the next line
// or at the end.
class PlainOperator : public Operator {
public:
    struct Shown {
        enum Kind { Box, Notice, Input };
        Kind kind = Box;
        QString text;
        QString title;  // as given (empty when the caller gave none)
        BoxIcon icon = BoxIcon::None;
        BoxButtons buttons = BoxButtons::Ok;
    };

    static constexpr qsizetype kRecentLines = 1000;
    static constexpr qsizetype kRecentBytes = qsizetype(1) << 20;
    static constexpr qsizetype kRecentTextChars = 4096;

    explicit PlainOperator(LogStream* echo = nullptr);
    ~PlainOperator() override;

    BoxAnswer showBox(const QString& text, const QString& title, BoxIcon icon,
                      BoxButtons buttons) override;
    void showNotice(const QString& text, const QString& title, BoxIcon icon) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    void setBusy(bool busy) override;
    void writeLog(const QString& text) override;
    void writeMess(const QString& text) override;
    void writeQuotedLog(const QString& text, const QString& streamText) override;
    void writeQuotedMess(const QString& text, const QString& streamText) override;

    // Answers. A question whose text contains a registered fragment gets that
    // answer (first match in registration order); any other gets the default
    // (No). An Ok box is always answered Ok.
    void setDefaultAnswer(BoxAnswer answer) { m_defaultAnswer = answer; }
    void setAnswer(const QString& textFragment, BoxAnswer answer);
    void setInputAnswer(std::optional<QString> answer) { m_inputAnswer = std::move(answer); }

    // Holding: while set, a question stays open (a nested event loop runs,
    // inside a ModalScope) until answerHeld() is called, from a timer or a
    // socket handler of the test.
    void setHoldQuestions(bool hold) { m_hold = hold; }
    bool questionOpen() const { return m_heldLoop != nullptr; }
    void answerHeld(BoxAnswer answer);

    // The newest of what was shown, in order.
    const QList<Shown>& shown() const { return m_shown; }
    const QStringList& logLines() const { return m_log; }
    const QStringList& messLines() const { return m_mess; }
    int busyDepth() const { return m_busy; }
    void clear();

private:
    void echo(const QString& text, LogPriority priority);
    void flushRepeats();
    void record(Shown shown);

    LogStream* m_echo;
    QList<Shown> m_shown;
    qsizetype m_shownBytes = 0;
    QStringList m_log;
    qsizetype m_logBytes = 0;
    QStringList m_mess;
    qsizetype m_messBytes = 0;
    QList<QPair<QString, BoxAnswer>> m_answers;
    BoxAnswer m_defaultAnswer = BoxAnswer::No;
    std::optional<QString> m_inputAnswer;
    bool m_hold = false;
    QEventLoop* m_heldLoop = nullptr;
    BoxAnswer m_heldAnswer = BoxAnswer::No;
    int m_busy = 0;
    LogPriority m_lastPriority = LogPriority::Notice;
    QString m_lastNotice;  // the echoed text of the notice just written
    int m_repeats = 0;     // equal notices since, not yet written
};

}  // namespace korvel
