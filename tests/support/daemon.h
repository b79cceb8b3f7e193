#pragma once

// A server program of the build (korveld unless told otherwise) run as a
// process of its own for the end-to-end tests, and the free port to give it.

#include "support/testclient.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvel::test {

// A loopback TCP port that is free at the moment of asking.
quint16 freePort();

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

    // The protocol over one connection of this harness: connect waits until
    // the program listens on port (false when it ends first or ms pass).
    bool connect(quint16 port, int ms = 20000);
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
