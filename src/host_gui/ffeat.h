#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace korvel {

class OperatorModel;
class Server;
class fTray;

// The console window "Сервер": the server log, the clients' messages, the
// list of connected clients, the port box, the buttons that start and stop
// listening, the auto-start box, and the tray icon it creates.
//
// It is one view on the operator model (host/operatormodel.h), which the web
// console shares: it observes it (connectionsChanged refreshes the
// statistics, controlsChanged the buttons and the tray items, logCleared the
// log box) and acts through it (start, stop, clear, Discon, Send_Mess); only
// the raw frame panel sends through the server itself. The server never sees
// a widget. Controls
// carry their names as object names ("tPort", "cCon", "lStat", ...).
//
// Positions and sizes are the window's design in twips (15 per pixel at 96
// dots per inch), scaled with the screen's logical DPI.
class fFeat : public QWidget {
    Q_OBJECT
public:
    explicit fFeat(OperatorModel& model, QWidget* parent = nullptr);
    // A window with an operator model of its own over the server (tests).
    explicit fFeat(Server& server, QWidget* parent = nullptr);
    ~fFeat() override;

    // The load sequence: the port box, the tray icon, the buttons, the list's
    // menu, the auto-start box, then listening starts as by cCon.
    void load();
    // Start-up's last step: the window opens minimised, and a minimised
    // console hides, so only the tray icon shows. Where no notification area
    // exists the console opens normally instead (and minimising it then does
    // not hide it), since nothing else could bring it back.
    void showAtStart(bool trayAvailable);
    // Shows the console in its normal size, in front.
    void showConsole();

    // The two text sinks: a line is appended (CR LF before it unless the box
    // is empty) and the box scrolls to it. They keep the newest
    // kMaxLogLines lines. A text longer than kMaxTextChars characters (an
    // unknown frame of a megabyte, logged whole) is shown cut to that many,
    // ending in "…": laying out such a line would hold the event loop for
    // seconds to minutes, and ten thousand of them would fill the memory.
    static constexpr int kMaxLogLines = 10000;
    static constexpr int kMaxTextChars = 4096;
    void WriteLog(const QString& text);
    void WriteMess(const QString& text);

    // Refreshes the client list and the tray's tooltip from the server.
    void Show_Stat();
    // Builds the tray icon and its eight items.
    void Show_Tray();
    // Builds the client list's context menu and styles it from the settings.
    void Load_PMenu();
    // Selects the whole text of the focused text box, caret at its start.
    void SelectAllText();
    // Whether the port box takes a typed character: control characters
    // (codes below 27) and "0123456789,".
    static bool KeyAllowed(int keyCode);

    // The quit sequence: asks "Выходим. Уверены?"; Yes removes the tray icon
    // and ends the program. Returns whether it ends.
    bool quitSequence();
    // How the program ends on Yes (tests replace it); default: the event
    // loop exits with 0.
    void setEndProgram(std::function<void()> end) { m_endProgram = std::move(end); }

    // The selected line of the client list, if any.
    std::optional<QString> selectedLine() const;
    // Opens the client list's menu at a global position.
    void showListMenu(const QPoint& globalPos);
    // The action for a chosen item key: "send_mess" or "discon".
    void listMenuChosen(const QString& key);
    // The tray's menu choice, by key.
    void trayMenuChosen(const QString& key);

    fTray* tray() const { return m_fTray.get(); }
    // The operator model this window is a view on.
    OperatorModel& model() const { return m_model; }
    QMenu* listMenu() const { return m_cPPopup; }
    // The design rectangle of a control in twips (for tests and layout).
    static QRect designRect(const QString& name);
    // Twips to pixels at this window's logical DPI.
    int twipsX(int twips) const;
    int twipsY(int twips) const;

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void place(QWidget* w, int left, int top, int width, int height);
    void placeAuto(QWidget* w, int left, int top);
    void appendLine(QPlainTextEdit* box, const QString& text);
    void updateControls();
    void trayMouseDown(int eButton);
    void trayDoubleClick(int eButton);
    void tNumLeaving(bool* mayLeave);
    void cSendClicked();

    std::unique_ptr<OperatorModel> m_ownModel;
    OperatorModel& m_model;
    QLabel* m_label2 = nullptr;
    QLineEdit* m_tPort = nullptr;
    QPushButton* m_cCon = nullptr;
    QPushButton* m_cDisCon = nullptr;
    QPushButton* m_cClear = nullptr;
    QLabel* m_label4 = nullptr;
    QPlainTextEdit* m_lStatus = nullptr;
    QLabel* m_label5 = nullptr;
    QPlainTextEdit* m_tMess = nullptr;
    QLabel* m_label6 = nullptr;
    QListWidget* m_lStat = nullptr;
    QCheckBox* m_cAutoStart = nullptr;
    QGroupBox* m_fMsg = nullptr;
    QLabel* m_label1 = nullptr;
    QLineEdit* m_tNum = nullptr;
    QLabel* m_label3 = nullptr;
    QPlainTextEdit* m_tCom = nullptr;
    QPushButton* m_cSend = nullptr;

    std::unique_ptr<fTray> m_fTray;
    QMenu* m_cPPopup = nullptr;
    bool m_hideWhenMinimised = true;
    std::function<void()> m_endProgram;
};

// "Лирдана :: 1.0.0", the program's version.
QString versionToolTip();

}  // namespace korvel
