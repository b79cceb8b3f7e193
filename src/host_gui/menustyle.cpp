/*
 * Reads the menu look from the user-interface settings and applies it to a QMenu as a style sheet
 * plus an optional header row. readMenuStyle fills a MenuStyle, menuStyleSheet turns it into text
 * without touching a widget, and applyMenuStyle puts both sheet and header on the menu. The header
 * is recognised later by its object name alone, so no pointer to it is stored.
 */
#include "menustyle.h"

#include "base/numbers.h"
#include "base/settings.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

#include <cmath>

namespace korvel {

namespace {
// Names both the header action and its label. The style sheet spells the same name in its
// QLabel#menuHeader selector, so a change here has to be made there too, or the header loses its
// styling.
const char* const kHeaderName = "menuHeader";
}

std::optional<bool> readTruthValue(const QString& text) {
    return readFlag(text);
}

// Gives no value when the text is not a number or when the number does not convert to 32 bits, so
// callers choose their own fallback.
std::optional<int> readWholeNumber(const QString& text) {
    const auto n = readNumberDotOrComma(text);
    if (!n) return std::nullopt;
    const auto whole = toInt32(*n);
    if (!whole) return std::nullopt;
    return int(*whole);
}

MenuStyle readMenuStyle() {
    MenuStyle style;
    // The fallback serves twice: as the default handed to ReadSetting and again when the stored
    // text is not a readable truth value.
    const auto flag = [](const char* key, bool fallback) {
        const QString text =
            ReadSetting(SectionUserInterface, QLatin1String(key),
                        fallback ? QStringLiteral("True") : QStringLiteral("False"));
        return readTruthValue(text).value_or(fallback);
    };
    style.officeXp = flag("OfficeXpStyle", true);
    style.gradientHighlight = flag("GradientHighlight", false);
    style.buttonHighlight = flag("ButtonHighlight", false);
    style.headerStyle =
        readWholeNumber(
            ReadSetting(SectionUserInterface, QStringLiteral("HeaderStyle"), QStringLiteral("1")))
            .value_or(1);
    return style;
}

QString menuStyleSheet(const MenuStyle& style) {
    QString sheet;
    if (style.officeXp) {
        // Flat: white items beside a grey gutter, a thin dark border.
        sheet += QStringLiteral(
            "QMenu { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #e3e1dc, "
            "stop:0.12 #e3e1dc, stop:0.121 #fcfcf9, stop:1 #fcfcf9); border: 1px solid #7a7a7a; "
            "padding: 1px; }"
            "QMenu::item { padding: 4px 24px 4px 28px; border: 1px solid transparent; "
            "color: black; }"
            "QMenu::item:disabled { color: #9c9c9c; }"
            "QMenu::separator { height: 1px; background: #b8b6b0; margin: 3px 4px 3px 30px; }");
    } else {
        sheet += QStringLiteral(
            "QMenu { background: #ece9d8; border: 2px outset #d4d0c8; padding: 2px; }"
            "QMenu::item { padding: 3px 24px 3px 20px; border: 1px solid transparent; "
            "color: black; }"
            "QMenu::item:disabled { color: #9c9c9c; }"
            "QMenu::separator { height: 2px; border-top: 1px solid #a0a0a0; "
            "border-bottom: 1px solid white; margin: 3px 2px; }");
    }

    QString selected;
    // Background and border are chosen separately, so the flags combine. With officeXp alone, the
    // selected item is #c1d2ee with a thin blue border and black text; adding gradientHighlight
    // replaces only the background.
    if (style.gradientHighlight)
        selected = QStringLiteral(
            "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #316ac5, stop:1 #c1d2ee);");
    else if (style.officeXp)
        selected = QStringLiteral("background: #c1d2ee;");
    else
        selected = QStringLiteral("background: #316ac5;");
    if (style.buttonHighlight)
        selected += QStringLiteral("border: 2px outset #d4d0c8; color: black;");
    else if (style.officeXp)
        selected += QStringLiteral("border: 1px solid #316ac5; color: black;");
    else
        selected += QStringLiteral("color: white;");
    // The enabled condition keeps the highlight off disabled items.
    sheet += QStringLiteral("QMenu::item:selected:enabled { %1 }").arg(selected);

    // A style of 0 or below adds no header rule, matching applyMenuStyle, which then creates no
    // header. Values above 2 look like 2.
    if (style.headerStyle == 1)
        sheet += QStringLiteral(
            "QLabel#menuHeader { font-weight: bold; padding: 4px 8px; color: #1f3a68; "
            "background: #dcdad5; border-bottom: 1px solid #a0a0a0; }");
    else if (style.headerStyle >= 2)
        sheet += QStringLiteral(
            "QLabel#menuHeader { font-weight: bold; padding: 4px 8px; color: white; "
            "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0a246a, stop:1 #a6caf0); "
            "}");
    return sheet;
}

// Returns null when the menu is null or has no header. The label belongs to its action, so the
// pointer is good only until the next applyMenuStyle.
QLabel* menuHeader(QMenu* menu) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions())
        if (auto* widgetAction = qobject_cast<QWidgetAction*>(action);
            widgetAction && widgetAction->objectName() == QLatin1String(kHeaderName))
            return qobject_cast<QLabel*>(widgetAction->defaultWidget());
    return nullptr;
}

void applyMenuStyle(QMenu* menu, const MenuStyle& style, const QString& headerText) {
    if (!menu) return;
    // Any earlier header goes first, so repeated calls never stack headers. actions() returns a
    // copy of the list, so removing entries does not disturb the loop.
    for (QAction* action : menu->actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        if (widgetAction && widgetAction->objectName() == QLatin1String(kHeaderName)) {
            menu->removeAction(widgetAction);
            // Deleting the action also deletes the label it owns.
            delete widgetAction;
        }
    }
    if (style.headerStyle > 0) {
        auto* header = new QWidgetAction(menu);
        header->setObjectName(QLatin1String(kHeaderName));
        auto* label = new QLabel(headerText);
        label->setObjectName(QLatin1String(kHeaderName));
        header->setDefaultWidget(label);
        // Disabled, so the header cannot be chosen like an item.
        header->setEnabled(false);
        const QList<QAction*> actions = menu->actions();
        // Inserted before the first action, the header takes the top place and moves the position
        // of every other action by one. In an empty menu it is simply appended.
        menu->insertAction(actions.isEmpty() ? nullptr : actions.first(), header);
    }
    menu->setStyleSheet(menuStyleSheet(style));
}

}  // namespace korvel
