#pragma once

#include "base/optionparser.h"

#include <QStringList>

// The subcommands of korvel-base; each gets the arguments after its name and
// returns the exit status. Each lives in a file of its own.
int tablesCommand(const QStringList& args);
int dumpCommand(const QStringList& args);
int demoCommand(const QStringList& args);
int recipeCommand(const QStringList& args);
int checkCommand(const QStringList& args);

// What every command's options hold: -h/--help.
struct CommandFlags {
    bool help = false;
};

// -h/--help, the first line of every command's table of options.
template <typename Options>
korvel::Option<Options> helpOption() {
    return {{"help", 'h', nullptr, "print this help and exit"}, [](Options& o, const QString&) {
                o.help = true;
                return QString();
            }};
}

// A bad command line of command ("dump"; nullptr: korvel-base's own): one
// line on standard error, "korvel-base dump: unknown option --foo", and
// status 64.
int usageError(const char* command, const QString& line);

// Whether command (as for usageError) got between least and most arguments:
// 0 when it did, else the usage error's status after its line ("expected
// SPEC.json OUT.mdb", "unexpected argument "x" (expected DIR)").
int checkArguments(const char* command, const QStringList& args, qsizetype least, qsizetype most,
                   const char* expected);

// A command's --help on standard output: usage and description, its options'
// lines, its exit statuses; status 0.
int printHelp(const char* usage, const QString& options, const char* exitStatus);
