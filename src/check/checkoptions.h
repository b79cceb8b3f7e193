#pragma once

// The options of korvel-base check, in one table for its --help and for its
// manual page (docs/man), so that the two cannot disagree.

#include <QString>
#include <QStringList>

#include <optional>

namespace korvel::check {

enum class ProgressMode {
    Auto,   // a progress line when standard error is a terminal
    Lines,  // "progress DONE TOTAL" lines on standard error
    None,
};

struct CheckOptions {
    bool help = false;
    std::optional<QString> dir;  // made absolute against the current folder
    QString group;               // empty: every group
    bool json = false;
    ProgressMode progress = ProgressMode::Auto;
};

// Reads the arguments after "check"; the others are appended to *rest.
// Returns the first fault's line, empty when the command line is good.
QString parseCheckOptions(const QStringList& arguments, CheckOptions& options, QStringList* rest);
// The options' lines of --help, and the same as scdoc entries.
QString checkOptionsHelp();
QString checkOptionsManual();

}  // namespace korvel::check
