#include "commands.h"

#include <cstdio>

// Placeholder until the recipe command is built.
int recipeCommand(const QStringList&) {
    std::fputs("korvel-base: 'recipe' is not available in this build\n", stderr);
    return 2;
}
