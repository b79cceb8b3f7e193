#pragma once

// One of the project's programs run to its end, for the tests of their
// command lines.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvel::test {

struct ProgramRun {
    int status = -1;  // the exit status; -1 for a crash or a program still running
    QByteArray out;
    QByteArray err;
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(err); }
};

// Runs program with args in env and waits up to ms for its end; one still
// running then is killed.
ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      int ms = 30000);

}  // namespace korvel::test
