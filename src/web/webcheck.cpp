// The base check's routes: its state and result, start and cancel; its
// progress goes out on the push channel and its figures to /metrics.

#include "basecheck.h"
#include "metrics.h"
#include "webconsole_p.h"

namespace korvel {

// What the page is pushed carries the state and progress only; the
// findings it fetches once, from /api/check.
WebConsole::Reply WebConsole::checkReply() const {
    return jsonReply(m_check->stateJson(true));
}

WebConsole::Reply WebConsole::checkStartAction(const QJsonObject&) {
    if (!m_check->start()) return errorReply(409, QStringLiteral("Проверка базы уже идёт"));
    return jsonReply(m_check->stateJson(false));
}

WebConsole::Reply WebConsole::checkCancelAction(const QJsonObject&) {
    if (!m_check->cancel()) return errorReply(409, QStringLiteral("Проверка базы не идёт"));
    return jsonReply(m_check->stateJson(false));
}

void WebConsole::baseCheckChanged() {
    m_metrics->setBaseCheck(m_check->figures());
    m_checkPending = true;
    schedulePush();
}

}  // namespace korvel
