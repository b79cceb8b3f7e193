// The servers' options: what is taken out of the command line, what is left
// for the system's switches, and what is refused.
#include "host/commandline.h"
#include "host/startup.h"

#include <gtest/gtest.h>
#include <QDir>

namespace korvel {
namespace {

// Empty pieces are dropped, so "" gives no arguments at all rather than one empty argument. A
// value with a space in it cannot be written in these tables.
QStringList args(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(CommandLine, OptionsAreTakenOutWhereverTheyStand) {
    struct Case {
        const char* arguments;
        const char* systemLine;  // what the system's switches are read from
        // No value means that the option was not given. A /PORT: switch does not fill it:
        // "/PORT:401" stays in the system's line and port remains empty.
        std::optional<int> port;
        std::optional<QString> dir;
    };
    // A relative --dir is resolved against the current folder and tidied: "data/../bases" becomes
    // the current folder plus "/bases".
    const QString cwd = QDir::currentPath();
    // Options are removed wherever they stand, with the value after "=" or as the next argument. A
    // bare "--" ends them: it is dropped itself, and the "--port=4000" behind it is handed on as
    // plain text. A single "-" is no option and stays.
    const Case cases[] = {
        {"", "", std::nullopt, std::nullopt},
        {"/DIR:/srv/k /PORT:401 /ICON:105", "/DIR:/srv/k /PORT:401 /ICON:105", std::nullopt,
         std::nullopt},
        {"--port=4000 /DIR:/srv/k", "/DIR:/srv/k", 4000, std::nullopt},
        {"/DIR:/srv/k --port 4000 /PORT:401", "/DIR:/srv/k /PORT:401", 4000, std::nullopt},
        {"/DIR:/srv/k /PORT:4000 --dir=/data", "/DIR:/srv/k /PORT:4000", std::nullopt,
         QStringLiteral("/data")},
        {"--dir data/../bases /PORT:1", "/PORT:1", std::nullopt, cwd + QStringLiteral("/bases")},
        {"--port=65535 --port=1", "", 1, std::nullopt},  // the last one counts
        {"--port=0", "", 0, std::nullopt},               // the system picks one
        {"/DIR:X -- --port=4000", "/DIR:X --port=4000", std::nullopt, std::nullopt},
        {"- /DIR:X", "- /DIR:X", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandLineOptions o = parseCommandLine(args(c.arguments));
        // Comparing with an empty string, instead of asking whether it is empty, prints the
        // parser's message when a case fails.
        EXPECT_EQ(o.error, QString());
        EXPECT_EQ(commandLineFromArguments(o.systemArguments), QString::fromUtf8(c.systemLine));
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.dataFolder, c.dir);
        EXPECT_FALSE(o.help || o.version);
    }
}

TEST(CommandLine, FlagsAndTheOtherServersOptions) {
    EXPECT_TRUE(parseCommandLine(args("-h")).help);
    EXPECT_TRUE(parseCommandLine(args("/DIR:X --help")).help);
    EXPECT_TRUE(parseCommandLine(args("-v")).version);
    EXPECT_TRUE(parseCommandLine(args("--version /PORT:1")).version);

    // Mixes both ways of giving a value in one line, to show that "--allow-from LIST" consumes
    // exactly one argument and leaves /DIR:X for the system.
    const CommandLineOptions o = parseCommandLine(
        args("--address=127.0.0.1 --allow-from 10.0.0.0/8,::1 --frame-timeout=0 /DIR:X"));
    EXPECT_EQ(o.error, QString());
    EXPECT_EQ(o.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(o.allowFrom, QStringLiteral("10.0.0.0/8,::1"));
    // Zero is a value of its own and must stay distinct from an option that was not given; -1 is
    // refused in the table of errors below.
    EXPECT_EQ(o.frameTimeout, 0);
    EXPECT_EQ(o.systemArguments, QStringList{QStringLiteral("/DIR:X")});
    EXPECT_EQ(parseCommandLine(args("--frame-timeout 30")).frameTimeout, 30);
}

TEST(CommandLine, ABadCommandLineIsRefusedWithOneLineNamingIt) {
    // The messages are compared whole. "-hv" shows that short options cannot be bundled, and "-V"
    // that case counts. In "--port -5" the next argument is taken as the value even though it
    // starts with a dash, so the complaint is about the port and not about an unknown option -5.
    const struct {
        const char* arguments;
        const char* error;
    } cases[] = {
        {"--foo", "unknown option --foo"},
        {"/DIR:X --foo=1", "unknown option --foo"},
        {"-V", "unknown option -V"},
        {"-hv", "unknown option -hv"},
        {"--web=4401", "option --web: --web needs ADDRESS:PORT, got '4401'"},
        {"--port", "option --port needs a value"},
        {"--port=", "option --port: not a port (0-65535): "},
        {"--port=65536", "option --port: not a port (0-65535): 65536"},
        {"--port -5", "option --port: not a port (0-65535): -5"},
        {"--port=4000x", "option --port: not a port (0-65535): 4000x"},
        {"--port=99999999999", "option --port: not a port (0-65535): 99999999999"},
        {"--dir=", "option --dir: an empty folder"},
        {"--help=yes", "option --help takes no value"},
        {"--frame-timeout=-1", "option --frame-timeout: not a whole number >= 0: -1"},
        {"--address=", "option --address: an empty value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(parseCommandLine(args(c.arguments)).error, QString::fromUtf8(c.error));
    }
}

TEST(CommandLine, HelpListsEveryOption) {
    const QString help = commandLineOptionsHelp();
    // This list is kept by hand: an option added to the parser is checked for its help text only
    // once it is added here too.
    for (const char* option :
         {"-h, --help", "-v, --version", "--dir=FOLDER", "--port=N", "--address=ADDRESS",
          "--allow-from=LIST", "--frame-timeout=SECONDS", "--web=ADDRESS:PORT", "--no-web"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

}  // namespace
}  // namespace korvel
