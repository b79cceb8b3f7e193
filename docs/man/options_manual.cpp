// Prints a program's command-line options as scdoc entries, for the OPTIONS
// sections of the manual pages: the servers' (korveld(8), korvel(1)) without
// an argument, korvel-client's with "korvel-client", korvel-base check's
// with "korvel-base". The manual pages are made from the same tables as
// --help.
#include "check/checkoptions.h"
#include "host/commandline.h"
#include "net/client.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool client = argc > 1 && std::strcmp(argv[1], "korvel-client") == 0;
    const bool base = argc > 1 && std::strcmp(argv[1], "korvel-base") == 0;
    if (argc > 1 && !client && !base) {
        std::fprintf(stderr, "korvel-man-options: unknown program %s\n", argv[1]);
        return 64;
    }
    const QByteArray text = (client ? korvel::korvelClientOptionsManual()
                             : base ? korvel::check::checkOptionsManual()
                                    : korvel::commandLineOptionsManual())
                                .toUtf8();
    return std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size()) ? 0
                                                                                                : 1;
}
