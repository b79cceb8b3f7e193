// The list menu's style settings and their fallbacks.
#include "host_gui/menustyle.h"

#include "base/settings.h"
#include "support/testenv.h"

#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Parses single setting texts, reads four settings into a MenuStyle, then turns such a style into
// a style sheet and a menu header. The tests follow that path one stage each: text to value,
// stored settings to style, style to the look of a real QMenu. The table in the first test keeps
// the two readings of a text apart, since a word can be a truth value without being a number, and
// nullopt means unreadable rather than false or 0.
TEST(MenuStyle, TruthValuesAndWholeNumbers) {
    const struct {
        const char* text;
        std::optional<bool> truth;
        std::optional<int> whole;
    } cases[] = {
        {"True", true, std::nullopt},
        {"false", false, std::nullopt},
        {" TRUE ", true, std::nullopt},
        {"Истина", true, std::nullopt},
        {"ложь", false, std::nullopt},
        {"0", false, 0},
        {"-1", true, -1},
        {"2", true, 2},
        {"1,5", true, 2},
        {"2.5", true, 2},
        {"", std::nullopt, std::nullopt},
        {"yes", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"99999999999", true, std::nullopt},
    };
    // "1,5" and "2.5" both give 2: comma and point are decimal separators, and a half goes to the
    // even neighbour. "99999999999" does not fit an int, so it has no whole number, yet it is not
    // zero and still reads as true.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readTruthValue(QString::fromUtf8(c.text)), c.truth);
        EXPECT_EQ(readWholeNumber(QString::fromUtf8(c.text)), c.whole);
    }
}

TEST(MenuStyle, SettingsWithDefaultsAndFallbacks) {
    test::ScopedConfigHome home;
    EXPECT_EQ(readMenuStyle(), (MenuStyle{true, false, false, 1}));

    // Each value written here is the opposite of its default, so a field that was not read would
    // show.
    WriteSetting(SectionUserInterface, QStringLiteral("OfficeXpStyle"), QStringLiteral("False"));
    WriteSetting(SectionUserInterface, QStringLiteral("GradientHighlight"), QStringLiteral("True"));
    WriteSetting(SectionUserInterface, QStringLiteral("ButtonHighlight"), QStringLiteral("1"));
    WriteSetting(SectionUserInterface, QStringLiteral("HeaderStyle"), QStringLiteral("0"));
    EXPECT_EQ(readMenuStyle(), (MenuStyle{false, true, true, 0}));

    // Values that are neither: each falls back to its own default.
    WriteSetting(SectionUserInterface, QStringLiteral("OfficeXpStyle"), QStringLiteral("да"));
    WriteSetting(SectionUserInterface, QStringLiteral("GradientHighlight"), QString());
    WriteSetting(SectionUserInterface, QStringLiteral("ButtonHighlight"), QStringLiteral("on"));
    WriteSetting(SectionUserInterface, QStringLiteral("HeaderStyle"), QStringLiteral("большой"));
    EXPECT_EQ(readMenuStyle(), (MenuStyle{true, false, false, 1}));
}

TEST(MenuStyle, EachOptionChangesTheLookAndTheHeaderIsNoItem) {
    const MenuStyle base{true, false, false, 1};
    for (MenuStyle other : {MenuStyle{false, false, false, 1}, MenuStyle{true, true, false, 1},
                            MenuStyle{true, false, true, 1}, MenuStyle{true, false, false, 0},
                            MenuStyle{true, false, false, 2}})
        EXPECT_NE(menuStyleSheet(other), menuStyleSheet(base));

    QMenu menu;
    menu.addAction(QStringLiteral("Отправить сообщение"));
    applyMenuStyle(&menu, base, QStringLiteral("0 - 127.0.0.1 (1032)"));
    ASSERT_NE(menuHeader(&menu), nullptr);
    EXPECT_EQ(menuHeader(&menu)->text(), QStringLiteral("0 - 127.0.0.1 (1032)"));
    EXPECT_FALSE(menu.actions().first()->isEnabled());  // cannot be chosen
    EXPECT_EQ(menu.actions().size(), 2);
    // The header takes one action besides the real item, so a second call must leave the size at
    // 2.
    applyMenuStyle(&menu, base, QStringLiteral("x"));  // replaced, not added
    EXPECT_EQ(menu.actions().size(), 2);
    applyMenuStyle(&menu, MenuStyle{true, false, false, 0}, QString());
    EXPECT_EQ(menuHeader(&menu), nullptr);
    EXPECT_EQ(menu.actions().size(), 1);
}

}  // namespace
}  // namespace korvel
