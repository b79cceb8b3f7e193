// The base check's routes: its state and result, start and cancel; its
// progress goes out on the push channel and its figures to /metrics.

#include "checkrunner.h"
#include "metrics.h"
#include "webconsole_p.h"

namespace korvel {

// The state and progress are small and pushed as they change; the findings
// the page fetches once per result, from /api/check/result.
WebConsole::Reply WebConsole::checkReply(bool withResult) const {
    return jsonReply(m_checkRunner->stateJson(withResult));
}

WebConsole::Reply WebConsole::checkStartAction(const QJsonObject&) {
    if (!m_checkRunner->start()) return errorReply(409, QStringLiteral("Проверка базы уже идёт"));
    return jsonReply(m_checkRunner->stateJson(false));
}

WebConsole::Reply WebConsole::checkCancelAction(const QJsonObject&) {
    if (!m_checkRunner->cancel()) return errorReply(409, QStringLiteral("Проверка базы не идёт"));
    return jsonReply(m_checkRunner->stateJson(false));
}

void WebConsole::baseCheckChanged() {
    m_metrics->setBaseCheck(m_checkRunner->figures());
    m_checkPending = true;
    schedulePush();
}

}  // namespace korvel
