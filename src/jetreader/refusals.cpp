/*
 * Puts together the Russian error texts of refused reads.
 */
#include "jetreader/refusals.h"

namespace korvel::db {

namespace {

QString budgetText(qint64 bytes) {
    // 3145728 gives "3 МБ"; 1500000, not a multiple of 1048576, gives "1500000 байт".
    return bytes % (1024 * 1024) == 0 ? QStringLiteral("%1 МБ").arg(bytes / (1024 * 1024))
                                      : QStringLiteral("%1 байт").arg(bytes);
}

}  // namespace

Refusal pageReaderRefusal(const QString& path, const QString& table, const QString& fault) {
    return {ReadCause::Failed,
            QStringLiteral("%1, таблица %2: %3 (строки не читаются так, как их читает libmdb)")
                .arg(path, table, fault)};
}

QString overBudgetError(qint64 budget) {
    return QStringLiteral("ответ больше предела в %1 (KORVEL_READER_ANSWER_MB)")
        .arg(budgetText(budget));
}

}  // namespace korvel::db
