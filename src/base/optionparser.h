#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>

namespace korvel {

// The status of a bad command line in every program (sysexits.h's
// EX_USAGE): one line on standard error names the fault.
inline constexpr int kExitUsage = 64;

// What an option is called and what --help and the manual say of it.
struct OptionText {
    const char* longName;   // without "--"
    char shortName;         // 0: none
    const char* valueName;  // nullptr: a flag that takes no value
    const char* help;       // a phrase, lower case, without a full stop
};

// One line of a program's table of options: its text, and what it stores
// into the program's result (Target). apply gets the value ("" for a flag)
// and returns the fault's text ("not a port (0-65535): x"), or an empty one.
// A table reads as
//   const Option<Result> kOptions[] = {
//       {"port", 0, "N", "the port to listen on", [](Result& r, const QString& v) {...}},
//   };
template <typename Target>
struct Option : OptionText {
    std::function<QString(Target&, const QString& value)> apply;
};

// Where options may stand among the other arguments.
enum class OptionsStand {
    // Anywhere: every argument that begins with "-" (but "-" alone) is an
    // option, wherever it is.
    Anywhere,
    // Before the first argument that is not an option: it and all that follow
    // are arguments, even those that begin with "-" (a program whose later
    // arguments are data, or a subcommand with options of its own).
    BeforeArguments,
};

// Reads arguments in the usual conventions: "--name=value" and
// "--name value", "-x" (a short name takes no "="; "-xy" is not two flags);
// a lone "--" ends the options, and what follows it is left as it is. The
// arguments that are not options are appended to *rest in their order.
// Returns one line naming the first fault ("unknown option --foo", "option
// --port needs a value", "option --help takes no value", "option --port:
// <apply's fault>"), after which nothing more is read; empty when the
// command line is good.
QString scanOptions(const QList<OptionText>& options, const QStringList& arguments,
                    OptionsStand where, QStringList* rest,
                    const std::function<QString(qsizetype option, const QString& value)>& apply);

template <typename Target, std::size_t N>
QList<OptionText> optionTexts(const Option<Target> (&table)[N]) {
    QList<OptionText> texts;
    texts.reserve(qsizetype(N));
    for (const Option<Target>& option : table) texts.append(option);
    return texts;
}

// scanOptions over a table, storing into target.
template <typename Target, std::size_t N>
QString parseOptions(const Option<Target> (&table)[N], const QStringList& arguments, Target& target,
                     QStringList* rest, OptionsStand where = OptionsStand::Anywhere) {
    return scanOptions(
        optionTexts(table), arguments, where, rest,
        [&](qsizetype option, const QString& value) { return table[option].apply(target, value); });
}

// A whole number of decimal digits only (no sign, no blanks), within
// [low, high]; nothing otherwise.
std::optional<int> wholeNumberIn(const QString& text, qint64 low, qint64 high);

// Lines of help in two columns: each entry's names, then its text wrapped
// beside them, within 79 characters. The names' column is as wide as the
// longest names and two blanks, so that the two never run together.
struct HelpEntry {
    QString names;
    QString text;
};
QString helpColumns(const QList<HelpEntry>& entries);

// The options' lines of --help ("  -h, --help       print ..."), one entry
// per option in the table's order.
QString optionsHelp(const QList<OptionText>& options);
// The same options as the entries of a manual page's OPTIONS section, in
// scdoc's form ("*--port=*_N_" and the text, capitalised, as a sentence).
QString optionsManual(const QList<OptionText>& options);

template <typename Target, std::size_t N>
QString optionsHelp(const Option<Target> (&table)[N]) {
    return optionsHelp(optionTexts(table));
}
template <typename Target, std::size_t N>
QString optionsManual(const Option<Target> (&table)[N]) {
    return optionsManual(optionTexts(table));
}

}  // namespace korvel
