/*
 * Defines one table of options, each pairing a name with the function that stores its value, and
 * runs that table three ways: to parse the arguments, to print the help and to produce the manual
 * entries. Each storing function writes into the options struct and returns an empty text on
 * success or a few words on what is wrong with the value.
 */
#include "commandline.h"

#include "base/optionparser.h"

#include <QDir>

namespace korvel {

namespace {

using ServerOption = Option<CommandLineOptions>;

// The returned text is the fault, so an empty result means success; on a fault target keeps its
// earlier state.
QString notEmpty(const QString& value, std::optional<QString>& target) {
    if (value.isEmpty()) return QStringLiteral("an empty value");
    target = value;
    return QString();
}

// Every option of both servers. A new option is one more line here.
const ServerOption kOptions[] = {
    {"help", 'h', nullptr, "print the options and exit",
     [](CommandLineOptions& o, const QString&) {
         o.help = true;
         return QString();
     }},
    {"version", 'v', nullptr, "print the version and exit",
     [](CommandLineOptions& o, const QString&) {
         o.version = true;
         return QString();
     }},
    {"dir", 0, "FOLDER",
     "the data folder (the bases are in FOLDER/DB), relative to the current folder; it "
     "wins over /DIR:",
     [](CommandLineOptions& o, const QString& v) {
         if (v.isEmpty()) return QStringLiteral("an empty folder");
         // A path that is already absolute ignores the current folder, and cleanPath folds away
         // "." and "..": with /srv as current folder, "a/../data" becomes /srv/data.
         o.dataFolder = QDir::cleanPath(QDir::current().absoluteFilePath(v));
         return QString();
     }},
    {"port", 0, "N",
     "the port to listen on, 0-65535; it wins over /PORT: and is stored as the next "
     "start's port (0: any free port, named by the log line, and not stored)",
     [](CommandLineOptions& o, const QString& v) {
         // The test below asks whether a number was read, not whether it is nonzero, so port 0
         // passes as a valid choice.
         o.port = wholeNumberIn(v, 0, 65535);
         return o.port ? QString() : QStringLiteral("not a port (0-65535): ") + v;
     }},
    {"address", 0, "ADDRESS", "the address to listen on for this run (setting Server.Address)",
     [](CommandLineOptions& o, const QString& v) { return notEmpty(v, o.address); }},
    {"allow-from", 0, "LIST",
     "the clients' addresses and networks allowed for this run (setting "
     "Server.AllowFrom)",
     [](CommandLineOptions& o, const QString& v) { return notEmpty(v, o.allowFrom); }},
    {"web", 0, "ADDRESS:PORT",
     "serve the operator's web console at ADDRESS:PORT (port 0: any free one); overrides "
     "the settings Web.Address and Web.Port",
     [](CommandLineOptions& o, const QString& v) { return readWebAddress(v, &o.web); }},
    {"no-web", 0, nullptr, "no web console (overrides the setting Web.Enabled)",
     [](CommandLineOptions& o, const QString&) {
         o.web.disabled = true;
         return QString();
     }},
    {"frame-timeout", 0, "SECONDS",
     "the seconds a frame may take once begun, 0 for no limit, for this run (setting "
     "Server.FrameTimeout)",
     [](CommandLineOptions& o, const QString& v) {
         // The upper bound is the largest value a 32-bit int holds.
         o.frameTimeout = wholeNumberIn(v, 0, 2147483647);
         return o.frameTimeout ? QString() : QStringLiteral("not a whole number >= 0: ") + v;
     }},
};

}  // namespace

CommandLineOptions parseCommandLine(const QStringList& arguments) {
    CommandLineOptions result;
    // Result is filled in place by the table's functions, while the arguments that are no options
    // go into its systemArguments.
    result.error = parseOptions(kOptions, arguments, result, &result.systemArguments);
    return result;
}

QString commandLineOptionsHelp() {
    return optionsHelp(kOptions);
}

QString commandLineOptionsManual() {
    return optionsManual(kOptions);
}

}  // namespace korvel
