/*
 * Routes what the server shows, asks or logs to whoever handles it at the moment. The free
 * functions hand their calls to RequestContext::current(), while currentOperator() yields the
 * installed Operator or, with none installed, a PlainOperator built on first use.
 * setCurrentOperator() stores only the pointer, so the object must outlive its installation.
 */
#include "operator.h"

#include "logstream.h"
#include "plainoperator.h"
#include "requestcontext.h"

namespace korvel {

namespace {

Operator*& installed() {
    static Operator* op = nullptr;
    return op;
}

Operator& standIn() {
    static PlainOperator op;
    return op;
}

}  // namespace

Operator& currentOperator() {
    Operator* op = installed();
    return op ? *op : standIn();
}

void setCurrentOperator(Operator* op) {
    installed() = op;
}

void WriteLog(const QString& text) {
    RequestContext::current().writeLog(text);
}

void WriteMess(const QString& text) {
    RequestContext::current().writeMess(text);
}

void writeLogQuoting(const QString& before, const QString& quoted, const QString& after) {
    // Only the quoted text is converted; before and after stand unchanged in both forms. A quoted
    // "a", LF, "b" keeps its LF in the first and has U+240A there in the second.
    RequestContext::current().writeQuotedLog(before + quoted + after,
                                             before + visibleControls(quoted) + after);
}

void writeMessQuoting(const QString& before, const QString& quoted, const QString& after) {
    RequestContext::current().writeQuotedMess(before + quoted + after,
                                              before + visibleControls(quoted) + after);
}

BoxAnswer ShowBox(const QString& text, const QString& title, BoxIcon icon, BoxButtons buttons) {
    return RequestContext::current().showBox(text, title, icon, buttons);
}

void ShowNotice(const QString& text, const QString& title, BoxIcon icon) {
    RequestContext::current().showNotice(text, title, icon);
}

void SetBusy(bool busy) {
    RequestContext::current().setBusy(busy);
}

QString errorBoxText(const QString& line1, const QString& line2, const QString& line3, int code) {
    const QChar cr(u'\r');
    // An empty line keeps its CR: "A", "", "B" and 5 give A CR CR B CR "Код: 5".
    return line1 + cr + line2 + cr + line3 + cr + QStringLiteral("Код: ") + QString::number(code);
}

void ErrorBox(const QString& line1, const QString& line2, const QString& line3, int code) {
    ShowBox(errorBoxText(line1, line2, line3, code), kSuiteTitle, BoxIcon::Error, BoxButtons::Ok);
}

}  // namespace korvel
