#pragma once

#include "webswitches.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvel {

// The options of the servers' command lines, read by base/optionparser in the
// usual conventions: "-h"/"--help", "-v"/"--version", "--name=value" and
// "--name value". Every argument that begins with "-" is an option and is
// taken out wherever it stands (a lone "--" ends the options: what follows
// is left as it is); the rest is the system's own command line ("/DIR:",
// "/PORT:", "/ICON:"), joined and split by its own rules afterwards.
struct CommandLineOptions {
    bool help = false;
    bool version = false;

    // --dir=FOLDER: the data folder, made absolute against the current folder.
    std::optional<QString> dataFolder;
    // --port=N: 0..65535 (0: the system picks a free port).
    std::optional<int> port;

    // These three override, for this run only, the settings Server.Address,
    // Server.AllowFrom and Server.FrameTimeout of section Data. Only their
    // form is checked here (the frame timeout is a whole number >= 0).
    std::optional<QString> address;
    std::optional<QString> allowFrom;
    std::optional<int> frameTimeout;

    // --web=ADDRESS:PORT and --no-web: the operator's web console.
    WebSwitches web;

    // The arguments that are not options, in their order.
    QStringList systemArguments;

    // One line naming the fault of a bad command line ("unknown option --foo");
    // empty when the command line is good.
    QString error;
};

// Reads the arguments after the program's name. On the first fault, error is
// set and the rest is not read.
CommandLineOptions parseCommandLine(const QStringList& arguments);

// The options' lines of --help, one per option, for the servers' usage texts.
QString commandLineOptionsHelp();
// The same options as the entries of a manual page's OPTIONS section, in
// scdoc's form: the manual pages are made from this table at build time, so
// that they and --help cannot disagree.
QString commandLineOptionsManual();

}  // namespace korvel
