#pragma once

#include "commandline.h"
#include "serversettings.h"

#include <QString>
#include <QStringList>

namespace korvel {

class OperatorModel;
class Server;

// Start-up of both servers (korvel and korveld), before any window or socket
// event is handled. Each step that ends the program shows its box through
// the current operator (korveld writes it to its log) and throws ProgramEnd
// (operator.h) with one line for standard error that names the file and the
// real reason, and an exit status of exitstatus.h; main() prints the line
// and exits with the status.

// The system's command line: the arguments after the program's name joined
// with single spaces.
QString commandLineFromArguments(const QStringList& arguments);

// Main's steps up to the console: PortOverride = -1, the installation's
// FieldKey (none anywhere ends the program), LoadEnvironment,
// ReadCommandLine, ConnectInit, the custom dish-base check, then the dish
// base ("Base_ID") and the norms base ("man") through ConnectSet, leaving
// DishBaseNum and NormBaseNum in env(). A base that cannot be opened ends
// the program with its ErrorBox; a norms base without "man" (-2) goes on.
// programFile is the executable's full path (its folder and name go to env()).
// The options' --dir and --port win over "/DIR:" and "/PORT:".
void Main(const QString& commandLine, const QString& programFile,
          const CommandLineOptions& options = {});

// Main's first two steps on their own, for the tools that read the bases
// as the servers do: the installation's FieldKey into env() (none, one that
// cannot be read or is no number ends the program: kExitConfig or
// kExitNoPermission), and, once the registry is set up (ConnectInit), the
// dish base through ConnectSet, DishBaseNum left in env() and returned (-2:
// no "Base_ID"); a base that cannot be opened ends the program with its
// ErrorBox (kExitNoInput, kExitNoPermission). The programFolder of env()
// must be set first.
void loadInstallationKey();
int openDishBase();

// The settings-based values of env(): BaseSubfolder, DishBaseName,
// TablesTable, DataFolder. A store that cannot
// be read shows the environment ErrorBox once per failed step; that value
// stays empty and loading goes on.
void LoadEnvironment();

// Applies "/DIR:" (first switch only), "PORT:" and "ICON:" (after " /").
// A "PORT:" value that is not a number shows ErrorBox "Указан недопустимый
// порт подключения!" and parsing goes on.
void ReadCommandLine(const QString& commandLine);

// The data folder that a "/DIR:" value names: "\" and "/" alike; a value that
// begins with a separator is absolute, "\\host\share" is kept as given,
// anything else lies in programFolder; blanks trimmed, one trailing
// separator removed.
QString resolveDataFolder(const QString& value, const QString& programFolder);

// DataFolder/BaseSubfolder, where both bases lie.
QString baseFolder();

// The console's load sequence as far as it concerns the server: the port box
// is given GetServerPort() (its change stores the port, see portBoxChanged,
// when the text differs from the box's initial "400" and the port is one
// that can be listened on, 1..65535), then listening starts on that text,
// with the containment settings applied first (the store's, unless a caller
// gives them with its overrides: serverSettingsFor). Returns whether the
// server listens.
bool startServer(Server& server, const ServerSettings& settings = readServerSettings());
// The same through the operator model, which remembers the port text.
bool startServer(Server& server, OperatorModel& model,
                 const ServerSettings& settings = readServerSettings());

// The containment settings of the store with the command line's overrides
// (--address=, --allow-from=, --frame-timeout=) for this run.
ServerSettings serverSettingsFor(const CommandLineOptions& options);

}  // namespace korvel
