#include "commands.h"

#include <cstdio>

// Placeholder until the demo command is built.
int demoCommand(const QStringList&) {
    std::fputs("korvel-base: 'demo' is not available in this build\n", stderr);
    return 2;
}
