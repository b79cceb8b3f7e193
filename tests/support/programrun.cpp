#include "support/programrun.h"

#include <QProcess>

namespace korvel::test {

ProgramRun runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env, int ms) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace korvel::test
