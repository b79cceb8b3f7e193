/*
 * Defines the command's options in one table that drives parsing, the help text and the manual
 * text. The shared option parser works from the table's entries, and each entry's function stores
 * its value in CheckOptions, so a new option needs an entry here and a field there.
 */
#include "checkoptions.h"

#include "base/optionparser.h"

#include <QDir>

namespace korvel::check {

namespace {

// An entry's function returns an empty string when it took the value, else the text of the fault.
const Option<CheckOptions> kOptions[] = {
    {{"help", 'h', nullptr, "print this help and exit"},
     [](CheckOptions& o, const QString&) {
         o.help = true;
         return QString();
     }},
    {{"dir", 0, "FOLDER",
      "the data folder (the bases are in FOLDER/DB), relative to the current folder; "
      "default the setting Dir_book, as for the servers"},
     [](CheckOptions& o, const QString& v) {
         if (v.isEmpty()) return QStringLiteral("an empty folder");
         // Resolved at once, so a later change of the current folder has no effect: from /home/a,
         // "../data/" becomes /home/data.
         o.dir = QDir::cleanPath(QDir::current().absoluteFilePath(v));
         return QString();
     }},
    {{"group", 0, "NAME", "check only the dish group NAME, as Base_ID spells it"},
     [](CheckOptions& o, const QString& v) {
         // Refused because an empty group in CheckOptions means every group.
         if (v.isEmpty()) return QStringLiteral("an empty group name");
         o.group = v;
         return QString();
     }},
    {{"json", 0, nullptr, "print one JSON document instead of the tables"},
     [](CheckOptions& o, const QString&) {
         o.json = true;
         return QString();
     }},
    {{"progress", 0, "MODE",
      "auto (a progress line on standard error when it is a terminal), lines (\"progress "
      "DONE TOTAL\" lines on standard error) or none; default auto"},
     [](CheckOptions& o, const QString& v) {
         // The words are matched exactly, so "Auto" is a fault.
         if (v == QLatin1String("auto"))
             o.progress = ProgressMode::Auto;
         else if (v == QLatin1String("lines"))
             o.progress = ProgressMode::Lines;
         else if (v == QLatin1String("none"))
             o.progress = ProgressMode::None;
         else
             return QStringLiteral("expected auto, lines or none, not \"%1\"").arg(v);
         return QString();
     }},
};

}  // namespace

QString parseCheckOptions(const QStringList& arguments, CheckOptions& options, QStringList* rest) {
    return parseOptions(kOptions, arguments, options, rest);
}

QString checkOptionsHelp() {
    return optionsHelp(kOptions);
}

QString checkOptionsManual() {
    return optionsManual(kOptions);
}

}  // namespace korvel::check
