#pragma once

// korveld serving a fresh copy of the demo bases from a temporary folder, for
// the end-to-end benchmarks. Header-only: each benchmark is one source file.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace korvel::bench {

struct DemoKorveld {
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;

    // Writes the demo bases with bin's korvel-base and starts bin's korveld on
    // a port the system picks (port 0), its standard output into logFile
    // (discarded when empty); true once it takes connections.
    bool start(const QString& bin, const QString& logFile = QString()) {
        if (QProcess::execute(bin + "/korvel-base", {"demo", dir.path()}) != 0) return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(logFile.isEmpty() ? QProcess::nullDevice() : logFile);
        process.start(bin + "/korveld", {"/DIR:" + dir.path(), "/PORT:0", "--no-web"});
        if (!process.waitForStarted(5000)) return false;
        for (int i = 0; i < 250 && process.state() == QProcess::Running; ++i) {  // until it listens
            port = listeningPort(process.processId());
            if (port != 0) {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                if (s.waitForConnected(1000)) return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    // The IPv4 TCP port that process pid listens on, from /proc (so that a
    // build whose log does not name the port picked for 0 works too); 0 while
    // it listens on none.
    static quint16 listeningPort(qint64 pid) {
        QSet<QByteArray> inodes;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
            const QByteArray target = QFile::symLinkTarget(fds.filePath(fd)).toLatin1();
            const qsizetype at = target.indexOf("socket:[");
            if (at >= 0) inodes.insert(target.mid(at + 8).chopped(1));
        }
        // "sl local rem st ... inode": local is HEXADDRESS:HEXPORT, st 0A is
        // LISTEN, the inode is the tenth field.
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 10 || f[3] != "0A" || !inodes.contains(f[9])) continue;
            return quint16(f[1].mid(f[1].indexOf(':') + 1).toUInt(nullptr, 16));
        }
        return 0;
    }
    ~DemoKorveld() {
        process.terminate();
        process.waitForFinished(5000);
    }
};

}  // namespace korvel::bench
