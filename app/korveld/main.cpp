#include "host/daemon.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return korvel::korveldMain(app);
}
