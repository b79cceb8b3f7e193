#pragma once

#include <QStringList>

// The subcommands of korvel-base; each gets the arguments after its name and
// returns the exit status. Each lives in a file of its own.
int tablesCommand(const QStringList& args);
int dumpCommand(const QStringList& args);
int demoCommand(const QStringList& args);
int recipeCommand(const QStringList& args);
