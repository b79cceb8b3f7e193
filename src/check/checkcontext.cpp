/*
 * Keeps in memory what a request raises, for checkRecipe to turn into findings. Skipped failures
 * arrive through the observer, log texts and plain boxes become lines, and questions are counted.
 * The lists grow until clear is called, so it must run before each recipe.
 */
#include "checkcontext.h"

namespace korvel::check {

CheckContext::CheckContext() : RequestContext(Asker::Tool) {
    observeFailures([this](const StepPlace& place, const Failure& failure) {
        m_skipped.push_back({place, failure.error(), failure.cause(), failure.description()});
    });
}

void CheckContext::clear() {
    m_skipped.clear();
    m_lines.clear();
    m_questions = 0;
}

void CheckContext::writeLog(const QString& text) {
    // Without a note the line's cause is unknown; checkRecipe then searches the recipe's rows for
    // texts that do not unscramble.
    m_lines.push_back({std::nullopt, text, 0});
}

void CheckContext::writeNotedLog(LogNote note, const QString& text, int row) {
    // The request's own line is on every read; a skipped failure's line
    // repeats what the observer was told.
    if (note == LogNote::Request || note == LogNote::StepFailure) return;
    m_lines.push_back({note, text, row});
}

void CheckContext::writeMess(const QString& text) {
    writeLog(text);
}

void CheckContext::writeQuotedLog(const QString& text, const QString&) {
    writeLog(text);
}

void CheckContext::writeQuotedMess(const QString& text, const QString&) {
    writeLog(text);
}

// A question leaves no line, just the count from which checkRecipe concludes that semi-finished
// products never fold.
BoxAnswer CheckContext::showBox(const QString& text, const QString&, BoxIcon, BoxButtons buttons) {
    if (buttons == BoxButtons::Ok) {
        writeLog(text);
        return BoxAnswer::Ok;
    }
    ++m_questions;
    return BoxAnswer::No;
}

void CheckContext::showNotice(const QString& text, const QString&, BoxIcon) {
    writeLog(text);
}

std::optional<QString> CheckContext::inputBox(const QString& prompt, const QString&,
                                              const QString&) {
    writeLog(prompt);
    return std::nullopt;
}

}  // namespace korvel::check
