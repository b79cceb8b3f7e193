#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace korvel {

// The title of a box that gives none of its own.
inline const QString kProgramTitle = QStringLiteral("Лирдана");
// The title of ErrorBox and of a few fixed boxes.
inline const QString kSuiteTitle = QStringLiteral("Велдора");

enum class BoxIcon { None, Information, Warning, Error, Question };
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// Everything the server shows to or asks of its operator goes through this
// interface: the console window implements it with Qt widgets, korveld and
// the tests with PlainOperator. No module but host knows which one runs.
//
// Modal calls (showBox, inputBox) must hold a ModalScope for as long as they
// are open, so that the network layer holds its events meanwhile.
class Operator {
public:
    virtual ~Operator() = default;

    // A modal box (Ok) or question (YesNo); returns the operator's answer.
    // An empty title means kProgramTitle.
    virtual BoxAnswer showBox(const QString& text, const QString& title, BoxIcon icon,
                              BoxButtons buttons) = 0;

    // A box that only informs and must not block the event loop: raised by a
    // network event or while a client's frame is served. A burst of equal
    // notices may be shown once with a count.
    virtual void showNotice(const QString& text, const QString& title, BoxIcon icon) = 0;

    // A modal input box; nullopt when the operator cancels.
    virtual std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                            const QString& defaultText) = 0;

    // The busy (hourglass) pointer on and off.
    virtual void setBusy(bool busy) = 0;

    // The two text sinks: the server log and the client-messages box.
    virtual void writeLog(const QString& text) = 0;
    virtual void writeMess(const QString& text) = 0;

    // The same for a line that quotes a client's text: streamText is the
    // line with that text's control characters made visible, for a log that
    // is a stream of lines (where a client's CR or LF would end the line or
    // forge one); a window shows text as it is.
    virtual void writeQuotedLog(const QString& text, const QString& /*streamText*/) {
        writeLog(text);
    }
    virtual void writeQuotedMess(const QString& text, const QString& /*streamText*/) {
        writeMess(text);
    }
};

// The operator of this process. Never null: until host installs one, a
// PlainOperator that answers No and echoes nothing stands in.
Operator& currentOperator();
// Installs op (not owned; nullptr restores the stand-in).
void setCurrentOperator(Operator* op);

// The system's own entry points: through the request's context while one is
// open (base/requestcontext.h), which by default passes them on to the
// current operator; else straight to the operator.
void WriteLog(const QString& text);
void WriteMess(const QString& text);
// A line made of before, a text a client sent, and after (see writeQuotedLog).
void writeLogQuoting(const QString& before, const QString& quoted, const QString& after);
void writeMessQuoting(const QString& before, const QString& quoted, const QString& after);
// A box or question, a notice, the busy pointer, the same way.
BoxAnswer ShowBox(const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons);
void ShowNotice(const QString& text, const QString& title, BoxIcon icon);
void SetBusy(bool busy);

// The modal error box titled "Велдора": line1 CR line2 CR line3 CR "Код: " code.
void ErrorBox(const QString& line1, const QString& line2, const QString& line3, int code);
QString errorBoxText(const QString& line1, const QString& line2, const QString& line3, int code);

// Ends the program from start-up (missing base, the operator's No to a
// start-up question). Thrown, and caught by the program's main(), so that
// tests can observe it.
struct ProgramEnd {
    // What ended it, for a caller that says one kind of end in its own words.
    enum class Cause {
        BaseFault,        // a base is missing or does not open
        KeyFault,         // the installation's key is missing, unreadable or no number
        PathsReset,       // the operator had the stored data paths reset: start again
        PasswordRefused,  // the operator would not go on without a base whose password was wrong
        TableMissing,     // the operator would not go on without a base that lacks its table
    };
    Cause cause = Cause::BaseFault;
    int status = 1;
    QString reason;  // one line for standard error: what ended it, with the file and why
};

}  // namespace korvel
