#pragma once

// korveld serving a fresh copy of the demo bases from a temporary folder, for
// the end-to-end benchmarks. Header-only: each benchmark is one source file.

#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace korvel::bench {

struct DemoKorveld {
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;

    // Writes the demo bases with bin's korvel-base and starts bin's korveld on
    // a free port, its standard output into logFile (discarded when empty);
    // true once it takes connections.
    bool start(const QString& bin, const QString& logFile = QString()) {
        if (QProcess::execute(bin + "/korvel-base", {"demo", dir.path()}) != 0) return false;
        QTcpServer probe;  // a free port for the server
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile);
        process.start(bin + "/korveld",
                      {"/DIR:" + dir.path(), "/PORT:" + QString::number(port), "--no-web"});
        if (!process.waitForStarted(5000)) return false;
        for (int i = 0; i < 200; ++i) {  // until it listens
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(100)) return true;
            QThread::msleep(20);
        }
        return false;
    }
    ~DemoKorveld() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

}  // namespace korvel::bench
