/*
 * Words a fault that escaped an entry point and hands it to WriteLog.
 */
#include "base/entrypoint.h"

#include "base/operator.h"

namespace korvel {

void logEscapedFault(const QString& where, const QString& fault) {
    WriteLog(QStringLiteral("Внутренняя ошибка - ") + where + QStringLiteral(" - ") + fault);
}

}  // namespace korvel
