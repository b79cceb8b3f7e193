// korvel-base: the bases' tool. `korvel-base COMMAND ARGS...`; each command
// lives in a file of its own (commands.h).
#include "commands.h"

#include "base/version.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// One entry of the dispatch table: the word typed, its line in the help, and the function that
// takes the remaining arguments and returns the exit status.
struct Command {
    const char* name;
    const char* synopsis;
    int (*run)(const QStringList&);
};

// Both the help and the lookup in main walk this table, so a new command needs just an entry here
// and its declaration; the order is the order of the help.
constexpr Command kCommands[] = {
    {"tables", "tables SPEC.json OUT.mdb   write the tables of SPEC.json into a new Jet 4 file",
     tablesCommand},
    {"dump", "dump FILE.mdb [TABLE]      print an Access file's tables in the same JSON",
     dumpCommand},
    {"demo", "demo DIR                   write the demo bases into DIR/DB", demoCommand},
    {"recipe", "recipe ...                 show one recipe as the server reads and computes it",
     recipeCommand},
};

// The caller picks the stream: standard output when help was asked for, standard error when it
// accompanies a mistake.
void usage(std::FILE* to) {
    std::fputs("usage: korvel-base COMMAND [ARGS...]\n\ncommands:\n", to);
    for (const Command& c : kCommands) std::fprintf(to, "  %s\n", c.synopsis);
    std::fputs(
        "\n`korvel-base COMMAND --help` describes one command.\n"
        "\n"
        "  -h, --help     print this help and exit\n"
        "  -v, --version  print the version and exit\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before a command runs: the argument list comes from it, and the demo command asks
    // it for the program's folder.
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        usage(stderr);
        return 2;
    }
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
        name == QLatin1String("help")) {
        usage(stdout);
        return 0;
    }
    if (name == QLatin1String("--version") || name == QLatin1String("-v")) {
        std::printf("korvel-base %s\n", qPrintable(korvel::versionText()));
        return 0;
    }
    // A lone "-" is let through and ends as an unknown command with status 2, while an unknown
    // option gets 64.
    if (name.size() > 1 && name.startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "korvel-base: unknown option %s\n", name.toUtf8().constData());
        return 64;
    }
    // The match is exact and case-sensitive. The command name was already removed, so each command
    // sees its own arguments from index 0.
    for (const Command& c : kCommands)
        if (name == QLatin1String(c.name)) return c.run(args);
    std::fprintf(stderr, "korvel-base: unknown command \"%s\"\n\n", name.toUtf8().constData());
    usage(stderr);
    return 2;
}
