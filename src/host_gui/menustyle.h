#pragma once

#include <QString>

#include <optional>

class QLabel;
class QMenu;

namespace korvel {

// The look of the client list's context menu, from the "UserInterface"
// section of the suite's settings, which other programs of the family write:
//   "OfficeXpStyle"      truth value, default True   flat, Office-like menu
//   "GradientHighlight"  truth value, default False  gradient behind the chosen item
//   "ButtonHighlight"    truth value, default False  the chosen item drawn as a raised button
//   "HeaderStyle"        whole number, default 1     0 no header, 1 a flat header,
//                                                    2 and above a shaded header
// A stored value that is not a truth value (or a whole number, for the
// header) is taken as absent: the default applies.
struct MenuStyle {
    bool officeXp = true;
    bool gradientHighlight = false;
    bool buttonHighlight = false;
    int headerStyle = 1;

    bool operator==(const MenuStyle&) const = default;
};

// A truth value as the suite writes it: "True" / "False" in any letter case
// (also "Истина" / "Ложь"), or a number (0 is false, any other true).
// nullopt for anything else, the empty text included.
std::optional<bool> readTruthValue(const QString& text);
// A whole number: a number, rounded half to even; nullopt for anything else.
std::optional<int> readWholeNumber(const QString& text);

// Reads the four settings (each read afresh).
MenuStyle readMenuStyle();

// The style sheet that draws a menu in that style.
QString menuStyleSheet(const MenuStyle& style);

// Applies the style to the menu; with a header style above 0 a header line
// showing headerText is put above the items (it is not an item: it cannot be
// chosen). Applying again replaces the header.
void applyMenuStyle(QMenu* menu, const MenuStyle& style, const QString& headerText);
// The header's label, when the menu has one.
QLabel* menuHeader(QMenu* menu);

}  // namespace korvel
