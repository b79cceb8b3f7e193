// korvel-base: the bases' tool. `korvel-base COMMAND ARGS...`; each command
// lives in a file of its own (commands.h).
#include "commands.h"

#include "base/version.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// One row of the dispatch table. run receives the arguments that follow the command's name, and
// what it returns becomes the exit status of the process.
struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    int (*run)(const QStringList&);
};

// usage(), commandNames() and the dispatch loop in main() read this one table, so a new row is
// both listed and runnable. The order here is the order users see.
constexpr Command kCommands[] = {
    {"tables", "tables SPEC.json OUT.mdb", "write SPEC.json's tables into a new Jet 4 file",
     tablesCommand},
    {"dump", "dump FILE.mdb [TABLE]", "print an Access file's tables in the same JSON",
     dumpCommand},
    {"demo", "demo DIR", "write the demo bases into DIR/DB", demoCommand},
    {"recipe", "recipe DATADIR GROUP RECIPE", "show a recipe as the server computes it",
     recipeCommand},
    {"check", "check [--dir=FOLDER] [--group=NAME] [--json]",
     "serve every recipe of the dish base and list what goes wrong", checkCommand},
};

struct MainOptions : CommandFlags {
    bool version = false;
};

const korvel::Option<MainOptions> kOptions[] = {
    helpOption<MainOptions>(),
    {{"version", 'v', nullptr, "print the version and exit"},
     [](MainOptions& o, const QString&) {
         o.version = true;
         return QString();
     }},
};

void usage() {
    QList<korvel::HelpEntry> commands;
    for (const Command& c : kCommands)
        commands.append({QString::fromUtf8(c.synopsis), QString::fromUtf8(c.summary)});
    const QString text =
        QStringLiteral("Usage: korvel-base [OPTIONS] COMMAND [ARGS...]\n\nCommands:\n") +
        korvel::helpColumns(commands) +
        QStringLiteral("\n`korvel-base COMMAND --help` describes one command.\n\nOptions:\n") +
        korvel::optionsHelp(kOptions) +
        QStringLiteral("\nExit status: 0 done; 1 the command failed; 64 a bad command line.\n");
    std::fputs(text.toUtf8().constData(), stdout);
}

// Joins the names for an error message: "tables, dump, demo, recipe or check". takeLast() needs a
// non-empty list, so kCommands must keep at least one row.
QString commandNames() {
    QStringList names;
    for (const Command& c : kCommands) names.append(QString::fromUtf8(c.name));
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

}  // namespace

// command is null when the fault lies in the tool's own command line, before a command is known.
// The usage status is returned so that callers can report and leave in one statement.
int usageError(const char* command, const QString& line) {
    const QString who = command ? QStringLiteral("korvel-base ") + QString::fromUtf8(command)
                                : QStringLiteral("korvel-base");
    std::fputs((who + QStringLiteral(": ") + line + QLatin1Char('\n')).toUtf8().constData(),
               stderr);
    return korvel::kExitUsage;
}

// least and most are both inclusive, and 0 means the count fits. With most = 3 and four arguments,
// args[3] is the first one too many and is the one named in the message.
int checkArguments(const char* command, const QStringList& args, qsizetype least, qsizetype most,
                   const char* expected) {
    if (args.size() < least)
        return usageError(command, QStringLiteral("expected ") + QString::fromUtf8(expected));
    if (args.size() > most)
        return usageError(command, QStringLiteral("unexpected argument \"%1\" (expected %2)")
                                       .arg(args[most], QString::fromUtf8(expected)));
    return 0;
}

// The text in usage has to end with a line break, since the one added before "Options:" is what
// makes the blank line.
int printHelp(const char* usage, const QString& options, const char* exitStatus) {
    const QString text = QString::fromUtf8(usage) + QStringLiteral("\nOptions:\n") + options +
                         QLatin1Char('\n') + QString::fromUtf8(exitStatus);
    std::fputs(text.toUtf8().constData(), stdout);
    return 0;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // korvel-base's own options stand before the command; what follows the
    // command is the command's.
    MainOptions options;
    QStringList args;
    const QString fault = korvel::parseOptions(kOptions, app.arguments().mid(1), options, &args,
                                               korvel::OptionsStand::BeforeArguments);
    if (!fault.isEmpty()) return usageError(nullptr, fault);
    // Help is tested before the version, so a command line with both options prints the help.
    if (options.help || (args.size() == 1 && args[0] == QLatin1String("help"))) {
        usage();
        return 0;
    }
    if (options.version) {
        std::printf("korvel-base %s\n", qPrintable(korvel::versionText()));
        return 0;
    }
    // value(0) gives an empty string for an empty list, where args[0] would be out of range. A
    // lone "help" has returned above, so here "help dump" is rewritten as "dump --help", and "help
    // dump x" is refused because of "x".
    if (args.value(0) == QLatin1String("help")) {
        // "help dump": dump's own help.
        if (const int status = checkArguments(nullptr, args.mid(1), 1, 1, "help [COMMAND]"))
            return status;
        args = QStringList{args[1], QStringLiteral("--help")};
    }
    if (args.isEmpty())
        return usageError(nullptr, QStringLiteral("expected a COMMAND: ") + commandNames());
    // Taking the name off leaves just the command's own arguments for run.
    const QString name = args.takeFirst();
    for (const Command& c : kCommands)
        if (name == QLatin1String(c.name)) return c.run(args);
    return usageError(nullptr, QStringLiteral("unknown command \"%1\"").arg(name));
}
