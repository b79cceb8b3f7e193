// Prints the servers' command-line options as scdoc entries, for the
// OPTIONS sections of korveld(8) and korvel(1): the manual pages are made
// from the same table as --help.
#include "host/commandline.h"

#include <cstdio>

int main() {
    const QByteArray text = korvel::commandLineOptionsManual().toUtf8();
    return std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size()) ? 0
                                                                                                : 1;
}
