#pragma once

// The request context of korvel-base check: a tool's request whose questions
// are answered No and whose boxes are shown to nobody, and which keeps,
// instead of writing them out, what each recipe raised: the failures its
// steps skipped (with where they ran), its log lines with what they tell,
// and its boxes.

#include "base/failure.h"
#include "base/requestcontext.h"

#include <QString>

#include <optional>
#include <vector>

namespace korvel::check {

class CheckContext : public RequestContext {
public:
    struct Skipped {
        StepPlace place;
        Error error = Error::InvalidArgument;
        Failure::Cause cause = Failure::Cause::Plain;
        QString text;
    };
    struct Line {
        std::optional<LogNote> note;  // none: a line of the db layer
        QString text;
        int row = 0;
    };

    CheckContext();

    // Forgets what the last recipe raised.
    void clear();
    const std::vector<Skipped>& skipped() const { return m_skipped; }
    const std::vector<Line>& lines() const { return m_lines; }
    int questions() const { return m_questions; }

    void writeLog(const QString& text) override;
    void writeNotedLog(LogNote note, const QString& text, int row) override;
    void writeMess(const QString& text) override;
    void writeQuotedLog(const QString& text, const QString& streamText) override;
    void writeQuotedMess(const QString& text, const QString& streamText) override;
    BoxAnswer showBox(const QString& text, const QString& title, BoxIcon icon,
                      BoxButtons buttons) override;
    void showNotice(const QString& text, const QString& title, BoxIcon icon) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    void setBusy(bool) override {}

private:
    std::vector<Skipped> m_skipped;
    std::vector<Line> m_lines;
    int m_questions = 0;
};

}  // namespace korvel::check
