#pragma once

// The product record of a recipe position: a product, a semi-finished item or
// the dish itself, with its descriptive fields, quantities and composition
// values. The recipe reader (recipe_reader.h) fills it from one row of a dish
// table; the composition calculation reads and writes back a few fields.

#include "cell.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace korvel {

// The properties of clsProds in the interface order, with their type and,
// for a composition value, its place in the position's composition list
// (column "l23" split at "<Str>"; -1 for a property that does not come from
// the list). Form_Num (always 0, read-only) and Kod (a text, a number or
// nothing) are declared by hand and stand at their places in fields().
//
// X(name, type, place)
#define KORVEL_CLSPRODS_HEAD(X)     \
    X(Expand, Flag, -1)             \
    X(ID_Prod, Text, -1)            \
    X(ID, Text, -1)                 \
    X(NameND, Text, -1)             \
    X(ID_Price, Text, -1)           \
    X(HS_Full, Flag, -1)            \
    X(Oform, Text, -1)              \
    X(ID_MB, Int16, -1)             \
    X(TN_Vid, Int16, -1)            \
    X(Num_Norm, Text, -1)           \
    X(Out, Text, -1)                \
    X(En, Double, 38)               \
    X(PH, Double, 97)               \
    X(РПВ, Double, 93)              \
    X(НПВ, Double, 94)              \
    X(Аденин, Double, 95)           \
    X(Гуанин, Double, 96)           \
    X(валин, Double, 52)            \
    X(изолейцин, Double, 53)        \
    X(лейцин, Double, 54)           \
    X(лизин, Double, 55)            \
    X(метионин, Double, 56)         \
    X(треонин, Double, 57)          \
    X(триптофан, Double, 58)        \
    X(фенилаланин, Double, 59)      \
    X(аланин, Double, 60)           \
    X(аргинин, Double, 61)          \
    X(аспарагиновая, Double, 62)    \
    X(гистидин, Double, 63)         \
    X(глицин, Double, 64)           \
    X(глутаминовая, Double, 65)     \
    X(оксипролин, Double, 66)       \
    X(пролин, Double, 67)           \
    X(серин, Double, 68)            \
    X(тирозин, Double, 69)          \
    X(цистин, Double, 70)           \
    X(масляная, Double, 71)         \
    X(капроновая, Double, 72)       \
    X(каприловая, Double, 73)       \
    X(каприновая, Double, 74)       \
    X(лауриновая, Double, 75)       \
    X(миристиновая, Double, 76)     \
    X(пентадекановая, Double, 77)   \
    X(пальмитиновая, Double, 78)    \
    X(маргариновая, Double, 79)     \
    X(стеариновая, Double, 80)      \
    X(арахиновая, Double, 81)       \
    X(бегеновая, Double, 82)        \
    X(лигноцериновая, Double, 83)   \
    X(миристолеиновая, Double, 84)  \
    X(пальмитолеиновая, Double, 85) \
    X(олеиновая, Double, 86)        \
    X(гадолеиновая, Double, 87)     \
    X(эруковая, Double, 88)         \
    X(линолевая, Double, 89)        \
    X(линоленовая, Double, 90)      \
    X(арахидоновая, Double, 91)     \
    X(C, Double, 37)                \
    X(RE, Double, 47)               \
    X(TE, Double, 48)               \
    X(NE, Double, 49)               \
    X(PP, Double, 36)               \
    X(B2, Double, 35)               \
    X(B1, Double, 34)               \
    X(b, Double, 33)                \
    X(a, Double, 32)                \
    X(Fe, Double, 31)               \
    X(P, Double, 30)                \
    X(Mg, Double, 29)               \
    X(Ca, Double, 28)               \
    X(K, Double, 27)                \
    X(Na, Double, 26)               \
    X(Zola, Double, 25)             \
    X(Org, Double, 24)              \
    X(AO, Double, 10)               \
    X(AM, Double, 11)               \
    X(CGir, Double, 12)             \
    X(CUg, Double, 13)              \
    X(UG_SV, Double, 14)            \
    X(Gir_SV, Double, 15)           \
    X(NGK, Double, 42)              \
    X(PNGK, Double, 43)             \
    X(MGK, Double, 92)              \
    X(Hol, Double, 44)              \
    X(Kl, Double, 9)                \
    X(Kr, Double, 8)                \
    X(MD, Double, 7)                \
    X(GirR, Double, 6)              \
    X(GirG, Double, 5)              \
    X(Gir, Double, 4)               \
    X(BelR, Double, 3)              \
    X(BelG, Double, 2)              \
    X(Bel, Double, 1)               \
    X(SV, Double, 0)                \
    X(Voda, Double, 39)             \
    X(Netto, Double, -1)            \
    X(Brutto, Double, -1)           \
    X(ND, Text, -1)                 \
    X(Num_In_Base, Text, -1)
// ... Kod ...
#define KORVEL_CLSPRODS_TAIL(X) \
    X(OkRead, Flag, -1)         \
    X(FullName, Text, -1)       \
    X(ShortName, Text, -1)

namespace prods_detail {
using Flag = bool;
using Text = QString;
using Int16 = std::int16_t;
using Double = double;
}  // namespace prods_detail

// A plain record: every property but Form_Num is read and written directly;
// writing stores the value unchanged, nothing is validated or converted. A
// new record holds empty texts, 0, false, and an empty Kod.
class clsProds {
public:
    std::int16_t Form_Num() const { return 0; }

#define KORVEL_DECLARE_PROPERTY(name, type, place) prods_detail::type name{};
    KORVEL_CLSPRODS_HEAD(KORVEL_DECLARE_PROPERTY)
    // The item code: keeps whether it was given a text, a number or nothing.
    Cell Kod;
    KORVEL_CLSPRODS_TAIL(KORVEL_DECLARE_PROPERTY)
#undef KORVEL_DECLARE_PROPERTY

    // Kod as a text, as the item-code routines take it: nothing gives the
    // empty text, a number its decimal text.
    QString kodText() const {
        return Kod.toText();
    }

    // One property by its place in fields() (0 = Form_Num ... 103 =
    // ShortName), as a cell: texts as texts, numbers as numbers, flags as
    // flags. For listings and tests; code uses the members.
    Cell get(int index) const;
};

enum class ProdFieldType { Text, Int16, Double, Flag, Kod, ReadOnlyInt16 };

struct ProdField {
    QString name;
    ProdFieldType type;
    int place;  // place in the composition list, -1 for none
};

// The 104 properties in the interface order.
const std::vector<ProdField>& prodFields();

}  // namespace korvel
