#pragma once

// A server program of the build (korveld unless told otherwise) run as a
// process of its own for the end-to-end tests. It is started on port 0 (and
// its web console on 127.0.0.1:0) and the ports it got are read from its log,
// so that no test picks a port for another process.

#include "support/testclient.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvel::test {

// The port that the last listening line of a server's log names,
// "Сервер запущен. dd.mm.yyyy hh:mm. Слушаем порт: N"; 0 when there is none.
quint16 announcedPort(const QString& log);
// The port of the last "Веб-консоль: http://ADDRESS:PORT/" line; 0 when none.
quint16 announcedWebPort(const QString& log);
// The TCP ports (IPv4 and IPv6) that process pid listens on, read from
// /proc: for a program that logs nowhere a test can read (korvel's window).
QList<quint16> listeningPorts(qint64 pid);

// How a Daemon starts its program.
struct DaemonOptions {
    // The program; empty: korveld of the build.
    QString program;
    // Environment variables on top of this process's own.
    QProcessEnvironment environment;
    // Standard output into this file (a named pipe, say) rather than read
    // by out().
    QString standardOutputFile;
    // Off: --no-web is added, so that the web console, tested on its
    // own, never takes a port. On: the args say where it listens.
    bool web = false;
    // The settings file's text before the start (none when empty).
    QByteArray settings;
};

class Daemon {
public:
    using Options = DaemonOptions;

    // Starts the program with args, with a settings folder of its own
    // (XDG_CONFIG_HOME).
    explicit Daemon(const QStringList& args, const Options& options = {});
    // Kills it when it still runs.
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Whether the process started at all.
    bool started() const { return m_started; }
    QString configPath() const { return m_config.path(); }
    // The settings file as the program left it.
    QString settingsPath() const;
    QString settingsText() const;

    // Waits until standard output holds a match of re (false when ms pass or
    // the program ends first).
    bool waitFor(const QRegularExpression& re, int ms = 10000);
    bool waitFor(const QString& text, int ms = 10000);
    // Waits for the end; the exit status, or -1 when it did not end normally
    // or still runs after ms.
    int finish(int ms = 10000);
    void signal(int sig);
    // SIGTERM, then finish().
    int stop(int ms = 10000);
    bool running() const { return m_process.state() == QProcess::Running; }
    // Everything it has written so far.
    QString out();
    QString err();
    QProcess& process() { return m_process; }

    // Waits for the line that says it listens and returns the port it names
    // (0 when the program ends first or ms pass).
    quint16 waitForPort(int ms = 20000);
    // The same for the web console's line.
    quint16 waitForWebPort(int ms = 20000);

    // The protocol over one connection of this harness: connect waits until
    // the program listens (its port announced) and connects (false when it
    // ends first or ms pass).
    bool connect(int ms = 20000);
    QStringList ask(const QString& frame, int n = 1) { return m_client.ask(frame, n); }
    void send(const QString& frame) { m_client.send(frame); }

private:
    void collect();

    QTemporaryDir m_config;
    QProcess m_process;
    bool m_started = false;
    QByteArray m_out;
    QByteArray m_err;
    BlockingClient m_client;
};

}  // namespace korvel::test
