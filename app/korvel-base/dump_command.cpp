#include "commands.h"

#include <cstdio>

// Placeholder until the dump command is built.
int dumpCommand(const QStringList&) {
    std::fputs("korvel-base: 'dump' is not available in this build\n", stderr);
    return 2;
}
