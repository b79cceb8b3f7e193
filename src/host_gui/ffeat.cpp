#include "ffeat.h"

#include "ftray.h"
#include "menustyle.h"
#include "programicons.h"

#include "base/entrypoint.h"
#include "base/environment.h"
#include "base/failure.h"
#include "base/numbers.h"
#include "base/operator.h"
#include "base/steprunner.h"
#include "base/version.h"
#include "host/autorun.h"
#include "host/operatormodel.h"
#include "host/serverport.h"
#include "net/server.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>

namespace korvel {

QString versionToolTip() {
    return QStringLiteral("Лирдана :: ") + versionText();
}

namespace {

// The tray menu's items "Включить" and "Выключить" by their number, as
// Show_Tray adds them: they follow the listener like cCon and cDisCon.
constexpr int kTrayItemOn = 4;
constexpr int kTrayItemOff = 5;

// The design, in twips. A width of 0 means "sized to its text".
struct Design {
    int left, top, width, height;
};

const QHash<QString, Design>& designTable() {
    static const QHash<QString, Design> table = {
        {QStringLiteral("fFeat"), {60, 450, 7815, 5310}},
        {QStringLiteral("Label2"), {120, 120, 0, 195}},
        {QStringLiteral("tPort"), {1320, 120, 2415, 285}},
        {QStringLiteral("cCon"), {3840, 120, 1215, 375}},
        {QStringLiteral("cDisCon"), {5160, 120, 1215, 375}},
        {QStringLiteral("cClear"), {6480, 120, 1215, 375}},
        {QStringLiteral("Label4"), {120, 480, 3135, 255}},
        {QStringLiteral("lStatus"), {120, 720, 7575, 1455}},
        {QStringLiteral("Label5"), {120, 2160, 3135, 255}},
        {QStringLiteral("tMess"), {120, 2400, 7575, 735}},
        {QStringLiteral("Label6"), {120, 3120, 6255, 255}},
        {QStringLiteral("lStat"), {120, 3360, 7575, 1425}},
        {QStringLiteral("cAutoStart"), {120, 4920, 4695, 255}},
        {QStringLiteral("fMsg"), {6480, 5880, 5175, 2175}},
        {QStringLiteral("Label1"), {240, 240, 0, 0}},
        {QStringLiteral("tNum"), {2160, 240, 495, 285}},
        {QStringLiteral("Label3"), {240, 720, 0, 0}},
        {QStringLiteral("tCom"), {2160, 720, 2775, 765}},
        {QStringLiteral("cSend"), {3960, 1560, 975, 375}},
    };
    return table;
}

const QString kAllowedKeys = QStringLiteral("0123456789,");

// A slot number typed by the operator: a whole number, or nullopt.
std::optional<int> wholeNumber(const QString& text) {
    const auto n = readNumber(text);
    if (!n || *n != std::floor(*n) || std::fabs(*n) > 1e9) return std::nullopt;
    return int(*n);
}

}  // namespace

QRect fFeat::designRect(const QString& name) {
    const Design d = designTable().value(name, Design{0, 0, 0, 0});
    return QRect(d.left, d.top, d.width, d.height);
}

fFeat::fFeat(Server& server, QWidget* parent) : fFeat(*new OperatorModel(server), parent) {
    m_ownModel.reset(&m_model);
}

fFeat::fFeat(OperatorModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("fFeat"));
    setWindowTitle(QStringLiteral("Сервер"));
    setWindowIcon(programIcon(kWindowIconId));
    // The design's font: small and narrow, as the window's positions assume
    // (they were laid out for an 8-point sans serif of narrow letters).
    QFont f = font();
    f.setPointSize(8);
    f.setStretch(QFont::SemiCondensed);
    setFont(f);
    build();

    connect(&m_model, &OperatorModel::connectionsChanged, this, &fFeat::Show_Stat);
    connect(&m_model, &OperatorModel::controlsChanged, this, &fFeat::updateControls);
    connect(&m_model, &OperatorModel::logCleared, m_lStatus, &QPlainTextEdit::clear);
}

fFeat::~fFeat() = default;

int fFeat::twipsX(int twips) const {
    return qRound(twips / 15.0 * logicalDpiX() / 96.0);
}
int fFeat::twipsY(int twips) const {
    return qRound(twips / 15.0 * logicalDpiY() / 96.0);
}

void fFeat::place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twipsX(left), twipsY(top), twipsX(width), twipsY(height));
}

void fFeat::placeAuto(QWidget* w, int left, int top) {
    w->adjustSize();
    w->move(twipsX(left), twipsY(top));
}

void fFeat::build() {
    const auto at = [this](QWidget* w) {
        const Design d = designTable().value(w->objectName());
        if (d.width == 0)
            placeAuto(w, d.left, d.top);
        else
            place(w, d.left, d.top, d.width, d.height);
    };
    const auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    const auto topLeft = [](QLabel* l) {
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };

    // Creation order is the tab order.
    m_label2 = new QLabel(QStringLiteral("&Порт сервера:"), this);
    named(m_label2, "Label2");
    m_tPort = new QLineEdit(QStringLiteral("400"), this);
    named(m_tPort, "tPort");
    m_label2->setBuddy(m_tPort);
    m_cCon = new QPushButton(QStringLiteral("По&дключить"), this);
    named(m_cCon, "cCon");
    m_cDisCon = new QPushButton(QStringLiteral("Отклю&чить"), this);
    named(m_cDisCon, "cDisCon");
    m_cClear = new QPushButton(QStringLiteral("&Очистить log"), this);
    named(m_cClear, "cClear");
    m_label4 = topLeft(new QLabel(QStringLiteral("Log-с&ервера"), this));
    named(m_label4, "Label4");
    m_lStatus = new QPlainTextEdit(this);
    named(m_lStatus, "lStatus");
    m_label4->setBuddy(m_lStatus);
    m_label5 = topLeft(new QLabel(QStringLiteral("&Сообщения клиентов серверу"), this));
    named(m_label5, "Label5");
    m_tMess = new QPlainTextEdit(this);
    named(m_tMess, "tMess");
    m_label5->setBuddy(m_tMess);
    m_label6 = topLeft(new QLabel(QStringLiteral("С&татистика подключений"), this));
    named(m_label6, "Label6");
    m_lStat = new QListWidget(this);
    named(m_lStat, "lStat");
    m_label6->setBuddy(m_lStat);
    m_cAutoStart =
        new QCheckBox(QStringLiteral("&Автоматически запускаться при включении компьютера"), this);
    named(m_cAutoStart, "cAutoStart");

    // The raw frame panel: part of the window, never shown.
    m_fMsg = new QGroupBox(QStringLiteral("Отправка сообщений клиентам"), this);
    named(m_fMsg, "fMsg");
    m_label1 = new QLabel(QStringLiteral("Номер подключения:"), m_fMsg);
    named(m_label1, "Label1");
    m_tNum = new QLineEdit(QStringLiteral("0"), m_fMsg);
    named(m_tNum, "tNum");
    m_label3 = new QLabel(QStringLiteral("Команда для отправки:"), m_fMsg);
    named(m_label3, "Label3");
    m_tCom = new QPlainTextEdit(m_fMsg);
    named(m_tCom, "tCom");
    m_cSend = new QPushButton(QStringLiteral("Send"), m_fMsg);
    named(m_cSend, "cSend");
    m_cSend->setDefault(true);
    m_fMsg->hide();

    for (QWidget* w : {static_cast<QWidget*>(m_label2), static_cast<QWidget*>(m_tPort),
                       static_cast<QWidget*>(m_cCon), static_cast<QWidget*>(m_cDisCon),
                       static_cast<QWidget*>(m_cClear), static_cast<QWidget*>(m_label4),
                       static_cast<QWidget*>(m_lStatus), static_cast<QWidget*>(m_label5),
                       static_cast<QWidget*>(m_tMess), static_cast<QWidget*>(m_label6),
                       static_cast<QWidget*>(m_lStat), static_cast<QWidget*>(m_cAutoStart),
                       static_cast<QWidget*>(m_fMsg), static_cast<QWidget*>(m_label1),
                       static_cast<QWidget*>(m_tNum), static_cast<QWidget*>(m_label3),
                       static_cast<QWidget*>(m_tCom), static_cast<QWidget*>(m_cSend)})
        at(w);

    // The check box's long caption is never cut: its box grows to the right,
    // where nothing else lies, when the font needs more room than the design.
    m_cAutoStart->resize(qMax(m_cAutoStart->width(), m_cAutoStart->sizeHint().width()),
                         m_cAutoStart->height());

    const Design self = designTable().value(QStringLiteral("fFeat"));
    // The design's size is taken as the client area; the frame is the
    // window manager's.
    resize(twipsX(self.width), twipsY(self.height));
    move(twipsX(self.left), twipsY(self.top));

    for (QPlainTextEdit* box : {m_lStatus, m_tMess}) {
        box->setReadOnly(true);
        box->setMaximumBlockCount(kMaxLogLines);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    m_tCom->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_tPort->installEventFilter(this);
    m_tNum->installEventFilter(this);
    m_lStat->installEventFilter(this);
    m_lStat->viewport()->installEventFilter(this);
    m_lStat->setContextMenuPolicy(Qt::PreventContextMenu);
    m_lStat->setSelectionMode(QAbstractItemView::SingleSelection);

    connect(m_tPort, &QLineEdit::textChanged, this,
            [](const QString& text) { portBoxChanged(text); });
    connect(m_cCon, &QPushButton::clicked, this,
            [this] { m_model.startListening(m_tPort->text()); });
    connect(m_cDisCon, &QPushButton::clicked, this, [this] { m_model.stopListening(); });
    connect(m_cClear, &QPushButton::clicked, this, [this] { m_model.clearLog(); });
    connect(m_cAutoStart, &QCheckBox::toggled, this,
            [](bool checked) { autoStartChanged(checked); });
    connect(m_cSend, &QPushButton::clicked, this, &fFeat::cSendClicked);

    updateControls();
}

void fFeat::load() {
    // The port box; a new text is stored by the box's change handling.
    const int portNumber = GetServerPort();
    const QString port = QString::number(portNumber);
    if (m_tPort->text() != port) {
        // A port that nothing can listen on is shown but never stored: every
        // later start would fail the same way.
        const QSignalBlocker noStore(isStorablePort(portNumber) ? nullptr : m_tPort);
        m_tPort->setText(port);
    }
    // The tray icon before the buttons, whose state its items follow; a fault
    // of ours in it is logged and start-up goes on. There are no receive
    // buffers to make: they belong to the server's slots.
    atEntryPoint(QStringLiteral("Show_Tray"), [this] { Show_Tray(); });
    // The buttons follow the listener (closed: connect enabled).
    updateControls();
    Load_PMenu();
    // The auto-start box; checking it writes the entry again, so that the
    // entry names the program where it lies now.
    if (autoStartStored()) m_cAutoStart->setChecked(true);
    // Listening starts last, as by cCon, once every control it updates is there.
    m_model.startListening(m_tPort->text());
}

void fFeat::showAtStart(bool trayAvailable) {
    m_hideWhenMinimised = trayAvailable;
    if (trayAvailable) {
        // Minimised, and so hidden: only the tray icon shows.
        setWindowState(windowState() | Qt::WindowMinimized);
        hide();
    } else {
        show();
    }
}

void fFeat::showConsole() {
    showNormal();
    raise();
    activateWindow();
}

void fFeat::appendLine(QPlainTextEdit* box, const QString& text) {
    QString t = text;
    if (t.size() > kMaxTextChars) {
        qsizetype keep = kMaxTextChars;
        if (t.at(keep - 1).isHighSurrogate()) --keep;
        t.truncate(keep);
        t.append(QChar(0x2026));  // "…"
    }
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box->appendPlainText(t);
    box->moveCursor(QTextCursor::End);
    box->ensureCursorVisible();
}

void fFeat::WriteLog(const QString& text) {
    appendLine(m_lStatus, text);
}

void fFeat::WriteMess(const QString& text) {
    appendLine(m_tMess, text);
}

std::optional<QString> fFeat::selectedLine() const {
    const QList<QListWidgetItem*> items = m_lStat->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    return items.first()->text();
}

void fFeat::Show_Stat() {
    const std::optional<QString> selected = selectedLine();
    m_lStat->clear();
    m_lStat->addItems(m_model.statisticsLines());
    // The operator's choice survives a refresh while its client stays.
    if (selected) {
        const QList<QListWidgetItem*> same = m_lStat->findItems(*selected, Qt::MatchExactly);
        if (!same.isEmpty()) m_lStat->setCurrentItem(same.first());
    }
    if (m_fTray) m_fTray->setToolTip(m_model.trayToolTip());
}

void fFeat::Show_Tray() {
    // Every step ignores its own failure; the next one runs.
    StepRunner step;
    step([this] { m_fTray = std::make_unique<fTray>(); });
    if (!m_fTray) return;
    step([this] { m_fTray->Initialise(this); });
    step([this] { m_fTray->setIconHandle(windowIcon()); });
    step([this] { m_fTray->setToolTip(versionToolTip()); });
    step([this] {
        m_fTray->AddMenuItem(QStringLiteral("О программе..."), QStringLiteral("about"));
        m_fTray->AddMenuItem(QStringLiteral("-"), QString());
        m_fTray->AddMenuItem(QStringLiteral("Настройки"), QStringLiteral("feat"), true);
        m_fTray->AddMenuItem(QStringLiteral("Включить"), QStringLiteral("on"));
        m_fTray->AddMenuItem(QStringLiteral("Выключить"), QStringLiteral("off"));
        m_fTray->AddMenuItem(QStringLiteral("-"), QString());
        m_fTray->AddMenuItem(QStringLiteral("-"), QString());
        m_fTray->AddMenuItem(QStringLiteral("Выход"), QStringLiteral("close"));
    });
    step([this] {
        const int id = env().TrayIconId;
        if (id != 0 && hasProgramIcon(id)) m_fTray->setIconHandle(programIcon(id));
    });

    connect(m_fTray.get(), &fTray::SysTrayMouseDown, this, &fFeat::trayMouseDown);
    connect(m_fTray.get(), &fTray::SysTrayDoubleClick, this, &fFeat::trayDoubleClick);
    connect(m_fTray.get(), &fTray::MenuClick, this,
            [this](int, const QString& key) { trayMenuChosen(key); });
    updateControls();
}

void fFeat::Load_PMenu() {
    delete m_cPPopup;
    // The list is the menu's owner.
    m_cPPopup = new QMenu(m_lStat);
    m_cPPopup->setObjectName(QStringLiteral("cPPopup"));
    m_cPPopup->addAction(QStringLiteral("Отправить сообщение"))
        ->setData(QStringLiteral("send_mess"));
    m_cPPopup->addAction(QStringLiteral("Отключить"))->setData(QStringLiteral("discon"));
    applyMenuStyle(m_cPPopup, readMenuStyle(), QString());
    connect(m_cPPopup, &QMenu::triggered, this, [this](QAction* action) {
        const QString key = action->data().toString();
        if (!key.isEmpty()) listMenuChosen(key);
    });
}

void fFeat::showListMenu(const QPoint& globalPos) {
    if (!m_cPPopup) return;
    if (QLabel* header = menuHeader(m_cPPopup))
        header->setText(selectedLine().value_or(QStringLiteral("Клиент не выбран")));
    m_cPPopup->popup(globalPos);
}

void fFeat::listMenuChosen(const QString& key) {
    if (key == QLatin1String("send_mess"))
        m_model.Send_Mess(selectedLine());
    else if (key == QLatin1String("discon"))
        m_model.Discon(selectedLine());
}

void fFeat::updateControls() {
    m_cCon->setEnabled(m_model.connectEnabled());
    m_cDisCon->setEnabled(m_model.disconnectEnabled());
    if (m_fTray) {
        // A slot of the server's signal: the entry point of its event.
        atEntryPoint(QStringLiteral("updateControls"), [this] {
            StepRunner step;
            step([this] {
                m_fTray->EnableMenuItem(kTrayItemOn, m_model.connectEnabled());
                m_fTray->EnableMenuItem(kTrayItemOff, m_model.disconnectEnabled());
            });
        });
    }
}

void fFeat::trayMouseDown(int eButton) {
    // Normal state and in front. A hidden console stays hidden: a single
    // click (and the clicks that Qt reports before a double click) never
    // hides or shows it. Its state is changed only while it is shown, since
    // changing a hidden window's state maps it, unpainted (showing it later
    // sets the normal state anyway).
    if (isVisible()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
    }
    // The items "Включить" and "Выключить" follow the listener.
    if (m_fTray) {
        atEntryPoint(QStringLiteral("trayMouseDown"), [this] {
            StepRunner step;
            step([this] {
                const bool closed = !m_model.isListening();
                m_fTray->EnableMenuItem(kTrayItemOn, closed);
                m_fTray->EnableMenuItem(kTrayItemOff, !closed);
            });
        });
        // The right button opens the menu.
        if (eButton == 2) m_fTray->ShowMenu();
    }
}

void fFeat::trayDoubleClick(int) {
    showConsole();
}

void fFeat::trayMenuChosen(const QString& key) {
    if (key == QLatin1String("about")) {
        currentOperator().showBox(QStringLiteral("Лирдана :: Орвиста\rСерверная часть"),
                                  QStringLiteral("Велдора для о.п. 5 версия"), BoxIcon::Information,
                                  BoxButtons::Ok);
    } else if (key == QLatin1String("feat")) {
        showConsole();
    } else if (key == QLatin1String("on")) {
        m_model.startListening(m_tPort->text());
    } else if (key == QLatin1String("off")) {
        m_model.stopListening();
    } else if (key == QLatin1String("close")) {
        quitSequence();
    }
}

bool fFeat::quitSequence() {
    if (currentOperator().showBox(QStringLiteral("Выходим. Уверены?"), kProgramTitle,
                                  BoxIcon::Question, BoxButtons::YesNo) != BoxAnswer::Yes)
        return false;
    // The icon goes now; the object itself once the event that asked (a menu
    // click of its own, perhaps) is through.
    if (m_fTray) {
        fTray* tray = m_fTray.release();
        tray->unload();
        tray->deleteLater();
    }
    if (m_endProgram)
        m_endProgram();
    else
        QCoreApplication::exit(0);
    return true;
}

void fFeat::SelectAllText() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != QApplication::activeWindow()) return;
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
        const int n = int(edit->text().size());
        // Selected from the end back to the start, so the caret is at 0.
        edit->setSelection(n, -n);
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(focus)) {
        QTextCursor cursor = text->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
        text->setTextCursor(cursor);
    }
}

bool fFeat::KeyAllowed(int keyCode) {
    if (keyCode < 27) return true;
    return keyCode < 0x10000 && kAllowedKeys.contains(QChar(char16_t(keyCode)));
}

void fFeat::tNumLeaving(bool* mayLeave) {
    *mayLeave = true;
    const QString text = m_tNum->text();
    if (!readNumber(text)) {
        m_tNum->clear();
        return;
    }
    const auto n = wholeNumber(text);
    if (n && *n >= 0 && *n < Server::kSlotCount) {
        if (!m_model.isConnected(*n))
            korvel::WriteLog(QStringLiteral("Текущее подключение не активно!"));
        return;
    }
    *mayLeave = false;
    currentOperator().showBox(QStringLiteral("Такого подключения не существует!\r"
                                             "Начало массива подключений: %1\r"
                                             "Конец массива подключений: %2")
                                  .arg(0)
                                  .arg(Server::kSlotCount - 1),
                              QString(), BoxIcon::None, BoxButtons::Ok);
}

void fFeat::cSendClicked() {
    const QString text = m_tNum->text();
    if (text.isEmpty()) return;
    const auto n = wholeNumber(text);
    if (!n || *n < 0 || *n >= Server::kSlotCount) return;
    // The box holds its lines as the system's text boxes do, with CR LF.
    QString frame = m_tCom->toPlainText();
    frame.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    m_model.sendFrame(*n, frame);
}

void fFeat::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_hideWhenMinimised) {
        // Hidden once the state change is through, not in the middle of it.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
    }
}

void fFeat::closeEvent(QCloseEvent* event) {
    event->ignore();
    quitSequence();
}

bool fFeat::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tPort) {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            // Keys without a character (arrows, Delete, Home) are not typed.
            if (!text.isEmpty() && text.at(0).unicode() != 127 && !KeyAllowed(text.at(0).unicode()))
                return true;
        } else if (event->type() == QEvent::FocusIn) {
            // After the mouse press that gave the focus has placed the caret.
            QMetaObject::invokeMethod(this, &fFeat::SelectAllText, Qt::QueuedConnection);
        }
    } else if (watched == m_tNum && event->type() == QEvent::FocusOut) {
        bool mayLeave = true;
        tNumLeaving(&mayLeave);
        if (!mayLeave) QTimer::singleShot(0, m_tNum, [this] { m_tNum->setFocus(); });
    } else if (watched == m_lStat->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            showListMenu(mouse->globalPosition().toPoint());
            return true;
        }
    } else if (watched == m_lStat && event->type() == QEvent::KeyRelease) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Menu) {
            atEntryPoint(QStringLiteral("lStat"), [this] {
                StepRunner step;
                step([this] { showListMenu(m_lStat->mapToGlobal(QPoint(0, 0))); });
            });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvel
