#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class QWidget;

namespace korvel {

// The server's icon in the notification area, with its popup menu. A thin
// object: it shows what it is told and reports the mouse and the chosen menu
// item as signals; the console decides what they mean.
//
// Menu items are numbered from 1 in the order they were added, separators
// included; each item keeps its key. An item number outside 1 .. count makes
// EnableMenuItem, RemoveMenuItem, Default and Checked throw Failure 9.
class fTray : public QObject {
    Q_OBJECT
public:
    // The platform's mouse message numbers that the icon reports.
    enum MouseMessage {
        MouseMove = 512,
        LeftDown = 513,
        LeftUp = 514,
        LeftDoubleClick = 515,
        RightDown = 516,
        RightUp = 517,
        RightDoubleClick = 518,
    };
    // The tooltip field holds at most this many characters.
    static constexpr int kToolTipField = 64;

    explicit fTray(QObject* parent = nullptr);
    // Removes the icon from the notification area and releases the menu.
    ~fTray() override;

    // Remembers the owner, puts the icon into the notification area with an
    // empty tooltip and creates the popup menu.
    void Initialise(QWidget* owner);

    // Removes the icon from the notification area (as the destructor does).
    void unload();

    QString ToolTip() const { return m_toolTip; }
    // Stores the tip (cut to the field) and updates the icon, unless it is
    // the stored one already.
    void setToolTip(const QString& tip);

    QIcon IconHandle() const { return m_icon; }
    // Shows that icon, unless it is the one shown already.
    void setIconHandle(const QIcon& icon);

    QMenu* PopupMenuObject() const { return m_menu; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }

    // Adds an item ("-" is a separator) and returns its number; when bDefault,
    // it becomes the menu's default (bold) item. The item data, parent and
    // icon index of the system's menu component are accepted and not used.
    int AddMenuItem(const QString& caption, const QString& key, bool bDefault = false,
                    int lItemData = 0, int lParentIndex = 0, int lIconIndex = -1,
                    bool bChecked = false, bool bEnabled = true);
    void EnableMenuItem(int index, bool state);
    void RemoveMenuItem(int index);
    int itemCount() const;
    QAction* item(int index) const;  // throws Failure 9
    QString itemKey(int index) const;
    bool itemEnabled(int index) const;
    // The first item with that key, from item 1 up; 0 when there is none.
    int indexOfKey(const QString& key) const;

    // The default (bold) flag and the check mark, by number or by key.
    bool Default(int index) const;
    bool Default(const QString& key) const { return Default(indexOfKey(key)); }
    void setDefault(int index, bool on);
    void setDefault(const QString& key, bool on) { setDefault(indexOfKey(key), on); }
    bool Checked(int index) const;
    bool Checked(const QString& key) const { return Checked(indexOfKey(key)); }
    void setChecked(int index, bool on);
    void setChecked(const QString& key, bool on) { setChecked(indexOfKey(key), on); }

    // Opens the menu at the mouse cursor (unless it is open already). The
    // choice is reported by MenuClick; dismissing it reports nothing.
    void ShowMenu();

    // One mouse message of the notification area: raises its event; any other
    // number is ignored.
    void mouseMessage(int number);

signals:
    void SysTrayMouseDown(int eButton);  // 1 left, 2 right
    void SysTrayMouseUp(int eButton);
    void SysTrayMouseMove();
    void SysTrayDoubleClick(int eButton);
    void MenuClick(int lIndex, const QString& sKey);

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void checkIndex(int index) const;
    void applyDefaultFonts();

    QPointer<QWidget> m_owner;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_menu = nullptr;
    QString m_toolTip;
    QIcon m_icon;
    QAction* m_default = nullptr;
    QElapsedTimer m_clock;         // started at construction
    qint64 m_lastRightClick = -1;  // when the last right click came, on m_clock
};

}  // namespace korvel
