#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace korvel {

// The counts of a finished check, by kind and severity, for /metrics.
struct CheckFigures {
    std::map<std::pair<QString, QString>, int> findings;  // (kind, severity) -> count
    double finishedSeconds = 0;                           // since the Unix epoch
};

// The web console's base check: `korvel-base check --json` run as a child
// of its own, so that the server's clients never wait for it. One runs at a
// time; it is killed when it is cancelled, when this object goes (the server
// stops) and, by the kernel, when the server dies.
//
// The child is korvel-base beside this program (as installed and built), run
// on the server's data folder with the server's environment (its settings
// and FieldKey). Its progress lines ("progress DONE TOTAL" on standard
// error) move the state on; its JSON document on standard output is the
// result. A child that ends with a status of 64 and up, crashes, stops
// reporting progress for kSilenceMs or writes no valid document is a failed
// check, with its standard error's last line: never a clean result.
//
// The last good result is kept until the dish base's file changes; it is
// then outdated, with the time of the change.
class CheckRunner : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Running, Done, Failed, Cancelled };
    static constexpr qint64 kMaxOutputBytes = 64LL * 1024 * 1024;
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;  // of standard error's last line
    static constexpr int kSilenceMs = 60000;
    static constexpr int kBaseWatchMs = 2000;

    explicit CheckRunner(QObject* parent = nullptr);
    ~CheckRunner() override;

    // Starts a check; false when one runs already.
    bool start();
    // Ends the running check; false when none runs.
    bool cancel();
    bool isRunning() const { return m_state == State::Running; }

    // What the page shows: the state of the last run and its progress, and
    // with withResult the last good result (its findings included).
    QJsonObject stateJson(bool withResult) const;
    // The figures of the last good result; none before any.
    const std::optional<CheckFigures>& figures() const { return m_figures; }

    // The program run: korvel-base beside this program.
    static QString program();

signals:
    // The state, the progress or the result changed.
    void changed();

private:
    struct FileState {
        bool exists = false;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        quint64 inode = 0;
        bool operator==(const FileState&) const = default;
    };
    static FileState fileState(const QString& path);
    static QString dishBasePath();

    void readErrors();
    void takeErrorLine(const QByteArray& line);
    void ended(int status, QProcess::ExitStatus how);
    void fail(const QString& why);
    bool takeResult(const QByteArray& document);
    void watchBase();

    State m_state = State::Idle;
    std::unique_ptr<QProcess> m_process;
    int m_run = 0;
    quint64 m_seq = 0;
    // Tells this server's states from those of one before it (a restart).
    const qint64 m_instance = QDateTime::currentMSecsSinceEpoch();
    qint64 m_done = 0;
    qint64 m_total = 0;
    QDateTime m_started;
    QDateTime m_ended;
    QString m_error;
    QByteArray m_output;
    QByteArray m_errorTail;  // standard error not yet ended by a line break
    QString m_lastErrorLine;
    bool m_cancelled = false;
    QTimer m_silence;

    // The last good result, the base it read and that base's file then.
    QJsonObject m_result;
    QDateTime m_resultTime;
    std::optional<CheckFigures> m_figures;
    QString m_basePath;
    FileState m_baseAtStart;
    FileState m_resultBase;
    QString m_resultBasePath;
    QDateTime m_outdatedAt;  // invalid while the result holds
    QTimer m_baseWatch;
};

}  // namespace korvel
