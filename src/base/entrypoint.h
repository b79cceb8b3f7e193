#pragma once

#include "base/failure.h"

#include <QString>

#include <concepts>
#include <exception>
#include <utility>

namespace korvel {

// The one blanket catch, at an event's entry point: the dispatcher running a
// command, a console slot, a web request. Nothing may escape into Qt's event
// loop, so whatever the handling lets through is told to report in words and
// the event counts as handled:
// - a Failure no step took: "description (number)";
// - any other exception, a fault of ours: its what();
// - anything else: "неизвестная ошибка".
// Returns false when something escaped.
template <std::invocable Handler, std::invocable<const QString&> Report>
bool atEntryPoint(Handler&& handler, Report&& report) {
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const Failure& f) {
        report(f.description() + QStringLiteral(" (") + QString::number(f.number()) +
               QLatin1Char(')'));
    } catch (const std::exception& e) {
        report(QString::fromUtf8(e.what()));
    } catch (...) {
        report(QStringLiteral("неизвестная ошибка"));
    }
    return false;
}

// Logs a fault that escaped `where` as ours: "Внутренняя ошибка - where - fault".
void logEscapedFault(const QString& where, const QString& fault);

// atEntryPoint for an entry point without a log form of its own: what
// escapes is logged by logEscapedFault.
template <std::invocable Handler>
bool atEntryPoint(const QString& where, Handler&& handler) {
    return atEntryPoint(std::forward<Handler>(handler),
                        [&where](const QString& fault) { logEscapedFault(where, fault); });
}

}  // namespace korvel
