#include "webconsole.h"

#include "checkrunner.h"
#include "metrics.h"
#include "webconsole_p.h"

#include "base/modalstate.h"
#include "base/operator.h"
#include "host/operatormodel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebSocket>

// The page's files live in this static library; they are registered by hand,
// since nothing else would pull them into the program.
static void initPageResources() {
    // The macro declares a function of the global namespace, so it cannot be expanded inside
    // korvel; that is why this helper stands outside it.
    Q_INIT_RESOURCE(web);
}

namespace korvel {

void WebConsole::note(int priority, const QString& line) {
    if (priority <= 3) m_startError = line;
    if (m_note)
        m_note(priority, line);
    else
        WriteLog(line);
}

// ---- the console ------------------------------------------------------------

WebConsole::WebConsole(OperatorModel& model, WebConfig config, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_config(std::move(config)),
      m_metrics(std::make_unique<Metrics>(model)),
      m_checkRunner(std::make_unique<CheckRunner>()) {
    initPageResources();
    connect(m_checkRunner.get(), &CheckRunner::changed, this, &WebConsole::baseCheckChanged);
    // The wrong tokens of the last minute, as one line.
    m_failureSummary.setSingleShot(true);
    m_failureSummary.setInterval(60000);
    connect(&m_failureSummary, &QTimer::timeout, this, [this] {
        const QString line = m_guard.takeSummary();
        if (!line.isEmpty()) WriteLog(line);
    });
    m_pushTimer.setSingleShot(true);
    connect(&m_pushTimer, &QTimer::timeout, this, &WebConsole::flushPush);

    // A new line only marks that a push is due: the batch is made from the
    // rings when it leaves, so serving a frame pays no more than a timer check.
    connect(&m_model, &OperatorModel::logAppended, this, [this] { schedulePush(); });
    connect(&m_model, &OperatorModel::messAppended, this, [this] { schedulePush(); });
    connect(&m_model, &OperatorModel::logCleared, this, [this] {
        m_clearedPending = true;
        m_pushedLog = m_model.log().lastNumber();
        schedulePush();
    });
    const auto status = [this] {
        m_statusPending = true;
        schedulePush();
    };
    connect(&m_model, &OperatorModel::connectionsChanged, this, status);
    connect(&m_model, &OperatorModel::listeningChanged, this, status);
    // The uptime moves, and a quiet channel stays alive past the idle limit.
    m_statusTimer.setInterval(10000);
    connect(&m_statusTimer, &QTimer::timeout, this, status);

    // Web actions follow the network's event model: held while a modal box
    // is open, then served in the order they came.
    connect(&ModalState::instance(), &ModalState::closed, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                while (!m_held.isEmpty() && !ModalState::instance().isOpen()) m_held.takeFirst()();
            },
            Qt::QueuedConnection);
    });
}

WebConsole::~WebConsole() {
    for (const auto& ws : m_pushSockets)
        if (ws) ws->abort();
    const QString failures = m_guard.takeSummary();
    if (!failures.isEmpty()) WriteLog(failures);
    // The token made at start lives as long as the console.
    if (!m_generatedTokenFile.isEmpty()) {
        QFile::remove(m_generatedTokenFile);
        QDir().rmdir(QFileInfo(m_generatedTokenFile).absolutePath());
    }
}

std::unique_ptr<WebConsole> startWebConsole(OperatorModel& model, const WebSwitches& switches,
                                            bool enabledByDefault, const WebStartNote& note,
                                            QString* failure) {
    QString problem;
    WebConfig config = WebConfig::read(switches, enabledByDefault, &problem);
    if (!config.enabled) return nullptr;
    auto console = std::make_unique<WebConsole>(model, std::move(config));
    console->setStartNote(note);
    // A token file that is named but cannot be used means no console, never
    // an open one.
    const bool started = problem.isEmpty() ? console->start() : false;
    if (!problem.isEmpty()) {
        const QString line = QStringLiteral("Веб-консоль не запущена: ") + problem;
        if (note)
            note(3, line);
        else
            WriteLog(line);
        if (failure) *failure = line;
    }
    if (started) return console;
    if (failure && problem.isEmpty()) *failure = console->startError();
    return nullptr;
}

}  // namespace korvel
