// korvel-jetreader: the helper process in which the db layer reads Access
// files (see src/db/supervisedreader.h). Started by the server, never by hand:
//   korvel-jetreader --fd N [--memory-mb M] [--cpu-seconds S] [--answer-bytes B]
//                    [--rows auto|libmdb|pages]
#include "jetreader/readerprocess.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int fd = -1;
    korvel::db::ReaderProcessLimits limits;
    korvel::db::RowSource rows = korvel::db::RowSource::Auto;
    bool unknownRows = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* name = argv[i];
        const long long value = std::strtoll(argv[i + 1], nullptr, 10);
        if (std::strcmp(name, "--rows") == 0) {
            if (std::strcmp(argv[i + 1], "libmdb") == 0)
                rows = korvel::db::RowSource::Libmdb;
            else if (std::strcmp(argv[i + 1], "pages") == 0)
                rows = korvel::db::RowSource::Pages;
            else if (std::strcmp(argv[i + 1], "auto") != 0)
                unknownRows = true;
        } else if (std::strcmp(name, "--fd") == 0)
            fd = int(value);
        else if (std::strcmp(name, "--memory-mb") == 0)
            limits.memoryBytes = value * 1024 * 1024;
        else if (std::strcmp(name, "--cpu-seconds") == 0)
            limits.cpuSeconds = int(value);
        else if (std::strcmp(name, "--answer-bytes") == 0)
            limits.answerBytes = value;
    }
    if (fd < 0 || unknownRows) {
        std::fputs("korvel-jetreader: started by the Korvel server, not by hand\n", stderr);
        return 2;
    }
    return korvel::db::runReaderProcess(fd, limits, rows);
}
