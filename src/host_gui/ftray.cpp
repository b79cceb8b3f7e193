/*
 * Keeps a notification-area icon and its popup menu, and turns Qt's events for both into signals.
 * Initialise has to run before items are added, because it creates the menu whose action list is
 * the item store: an item's number is its position in that list plus one, so no separate table
 * exists. Mouse activity goes from activated through mouseMessage to the SysTray signals, and a
 * chosen item leaves as MenuClick.
 */
#include "ftray.h"

#include "base/failure.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QWidget>

namespace korvel {

fTray::fTray(QObject* parent) : QObject(parent) {
    m_clock.start();
}

fTray::~fTray() {
    // The menu has no parent, so nothing else would delete it. The icon goes first because it
    // still refers to the menu as its context menu.
    unload();
    delete m_trayIcon;
    delete m_menu;
}

void fTray::unload() {
    if (m_trayIcon) m_trayIcon->hide();
    if (m_menu) m_menu->hide();
}

// A repeated call keeps the existing icon, menu and items; it changes the owner and shows the icon
// again after unload.
void fTray::Initialise(QWidget* owner) {
    m_owner = owner;
    if (!m_trayIcon) {
        m_trayIcon = new QSystemTrayIcon(this);
        connect(m_trayIcon, &QSystemTrayIcon::activated, this, &fTray::activated);
    }
    if (!m_menu) {
        m_menu = new QMenu();
        m_menu->setObjectName(QStringLiteral("trayMenu"));
        // Two separators in a row stay two, as the items were added.
        m_menu->setSeparatorsCollapsible(false);
        connect(m_menu, &QMenu::triggered, this, [this](QAction* action) {
            // indexOf gives -1 for an action that is not directly in this menu, which becomes 0
            // and is not reported.
            const int index = m_menu->actions().indexOf(action) + 1;
            if (index > 0) emit MenuClick(index, action->data().toString());
        });
        // Hosts that show the menu themselves (and the X11 one on a right
        // press) take it from here.
        m_trayIcon->setContextMenu(m_menu);
    }
    m_trayIcon->setToolTip(m_toolTip);
    // A tray icon without an image is refused; the owner's icon stands in
    // until IconHandle is set.
    if (m_icon.isNull() && m_owner) setIconHandle(m_owner->windowIcon());
    m_trayIcon->show();
}

void fTray::setToolTip(const QString& tip) {
    // The cut comes before the comparison, so a 70-character tip whose first 64 characters equal
    // the stored tip changes nothing.
    const QString field = tip.left(kToolTipField);
    if (field == m_toolTip) return;
    m_toolTip = field;
    if (m_trayIcon) m_trayIcon->setToolTip(m_toolTip);
}

void fTray::setIconHandle(const QIcon& icon) {
    if (icon.cacheKey() == m_icon.cacheKey()) return;
    m_icon = icon;
    if (m_trayIcon) {
        m_trayIcon->setIcon(m_icon);
        // An icon set for the first time after Initialise still has to become visible.
        if (!m_icon.isNull() && !m_trayIcon->isVisible() && m_owner) m_trayIcon->show();
    }
}

int fTray::AddMenuItem(const QString& caption, const QString& key, bool bDefault, int, int, int,
                       bool bChecked, bool bEnabled) {
    // 0 is no valid item number, so it tells the caller that nothing was added.
    if (!m_menu) return 0;
    QAction* action;
    if (caption == QLatin1String("-")) {
        action = m_menu->addSeparator();
    } else {
        action = m_menu->addAction(caption);
        action->setCheckable(bChecked);
        action->setChecked(bChecked);
    }
    action->setData(key);
    action->setEnabled(bEnabled);
    // The new action is last, so the count is its number: with two items present, the third
    // returns 3.
    const int index = int(m_menu->actions().size());
    if (index < 1) return 0;
    if (bDefault) setDefault(index, true);
    return index;
}

int fTray::itemCount() const {
    return m_menu ? int(m_menu->actions().size()) : 0;
}

// Before Initialise the count is 0, so every number throws and item() never reaches a null menu.
// An unknown key fails the same way, since indexOfKey gives 0.
void fTray::checkIndex(int index) const {
    if (index < 1 || index > itemCount()) throw Failure::subscriptOutOfRange();
}

QAction* fTray::item(int index) const {
    checkIndex(index);
    return m_menu->actions().at(index - 1);
}

QString fTray::itemKey(int index) const {
    return item(index)->data().toString();
}

bool fTray::itemEnabled(int index) const {
    return item(index)->isEnabled();
}

int fTray::indexOfKey(const QString& key) const {
    for (int i = 1; i <= itemCount(); ++i)
        if (m_menu->actions().at(i - 1)->data().toString() == key) return i;
    return 0;
}

void fTray::EnableMenuItem(int index, bool state) {
    item(index)->setEnabled(state);
}

// Items behind the removed one move up: after removing item 2 of 4, the former item 3 answers to
// 2. Numbers kept by callers go stale, keys do not.
void fTray::RemoveMenuItem(int index) {
    QAction* action = item(index);
    // The default must be forgotten before the delete, or m_default would point to a destroyed
    // action.
    if (action == m_default) {
        m_default = nullptr;
        m_menu->setDefaultAction(nullptr);
    }
    m_menu->removeAction(action);
    delete action;
}

bool fTray::Default(int index) const {
    return item(index) == m_default;
}

// At most one item is the default. Setting another replaces it, and switching off an item that is
// not the default leaves the current one in place.
void fTray::setDefault(int index, bool on) {
    QAction* action = item(index);
    if (on)
        m_default = action;
    else if (action == m_default)
        m_default = nullptr;
    m_menu->setDefaultAction(m_default);
    applyDefaultFonts();
}

// Styles differ in whether they draw the default action bold; its font makes
// sure.
void fTray::applyDefaultFonts() {
    for (QAction* action : m_menu->actions()) {
        QFont font = action->font();
        font.setBold(action == m_default);
        action->setFont(font);
    }
}

bool fTray::Checked(int index) const {
    return item(index)->isChecked();
}

void fTray::setChecked(int index, bool on) {
    QAction* action = item(index);
    // Items added unchecked are not checkable, and such an action cannot show a check mark.
    action->setCheckable(true);
    action->setChecked(on);
}

void fTray::ShowMenu() {
    if (!m_menu || m_menu->isVisible()) return;
    // popup returns at once, so the choice arrives later through the menu's triggered signal.
    m_menu->popup(QCursor::pos());
    m_menu->activateWindow();
}

void fTray::mouseMessage(int number) {
    switch (number) {
        case MouseMove:
            emit SysTrayMouseMove();
            break;
        case LeftDown:
            emit SysTrayMouseDown(1);
            break;
        case LeftUp:
            emit SysTrayMouseUp(1);
            break;
        case LeftDoubleClick:
            emit SysTrayDoubleClick(1);
            break;
        case RightDown:
            emit SysTrayMouseDown(2);
            break;
        case RightUp:
            emit SysTrayMouseUp(2);
            break;
        case RightDoubleClick:
            emit SysTrayDoubleClick(2);
            break;
        default:
            break;
    }
}

// Qt reports a click, not its press and release; a click becomes both.
void fTray::activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            mouseMessage(LeftDown);
            mouseMessage(LeftUp);
            break;
        case QSystemTrayIcon::Context: {
            // Qt reports no right double click: two right clicks within the
            // platform's double-click interval are one, as the system reports
            // it (the second press is the double click).
            const qint64 now = m_clock.elapsed();
            // With an interval of 400 ms, right clicks at 1000 and 1300 make a double click.
            // Resetting to -1 then makes a click at 1500 a new first click instead of a second
            // double click.
            if (m_lastRightClick >= 0 &&
                now - m_lastRightClick <=
                    QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
                m_lastRightClick = -1;
                // The first click may have opened the menu, which would otherwise stay over
                // whatever the double click brings up.
                if (m_menu && m_menu->isVisible()) m_menu->hide();
                mouseMessage(RightDoubleClick);
                mouseMessage(RightUp);
            } else {
                m_lastRightClick = now;
                mouseMessage(RightDown);
                mouseMessage(RightUp);
            }
            break;
        }
        case QSystemTrayIcon::DoubleClick:
            mouseMessage(LeftDoubleClick);
            break;
        default:
            break;
    }
}

}  // namespace korvel
