/*
 * Hands the arguments after the program name and the three standard streams to korvelClientMain,
 * whose result is the exit status.
 */
#include "net/client.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return korvel::korvelClientMain(app.arguments().mid(1), stdin, stdout, stderr);
}
