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

// The properties of clsProds in the interface order: the member, the
// property's name as the system spells it, its type and, for a composition
// value, its place in the position's composition list (column "l23" split at
// "<Str>", places in docs/dish-base.md; -1 for a property that does not come
// from the list). The member is the name itself where that is ASCII; a
// Russian name (the amino and fatty acids, РПВ ...) has an English member,
// and docs/names.md maps them. Form_Num (always 0, read-only) and Kod (a
// text, a number or nothing) are declared by hand and stand at their places
// in prodFields().
//
// X(member, name, type, place)
#define KORVEL_CLSPRODS_HEAD(X)                        \
    X(Expand, "Expand", Flag, -1)                      \
    X(ID_Prod, "ID_Prod", Text, -1)                    \
    X(ID, "ID", Text, -1)                              \
    X(NameND, "NameND", Text, -1)                      \
    X(ID_Price, "ID_Price", Text, -1)                  \
    X(HS_Full, "HS_Full", Flag, -1)                    \
    X(Oform, "Oform", Text, -1)                        \
    X(ID_MB, "ID_MB", Int16, -1)                       \
    X(TN_Vid, "TN_Vid", Int16, -1)                     \
    X(Num_Norm, "Num_Norm", Text, -1)                  \
    X(Out, "Out", Text, -1)                            \
    X(En, "En", Double, 38)                            \
    X(PH, "PH", Double, 97)                            \
    X(solubleFibre, "РПВ", Double, 93)                 \
    X(insolubleFibre, "НПВ", Double, 94)               \
    X(adenine, "Аденин", Double, 95)                   \
    X(guanine, "Гуанин", Double, 96)                   \
    X(valine, "валин", Double, 52)                     \
    X(isoleucine, "изолейцин", Double, 53)             \
    X(leucine, "лейцин", Double, 54)                   \
    X(lysine, "лизин", Double, 55)                     \
    X(methionine, "метионин", Double, 56)              \
    X(threonine, "треонин", Double, 57)                \
    X(tryptophan, "триптофан", Double, 58)             \
    X(phenylalanine, "фенилаланин", Double, 59)        \
    X(alanine, "аланин", Double, 60)                   \
    X(arginine, "аргинин", Double, 61)                 \
    X(asparticAcid, "аспарагиновая", Double, 62)       \
    X(histidine, "гистидин", Double, 63)               \
    X(glycine, "глицин", Double, 64)                   \
    X(glutamicAcid, "глутаминовая", Double, 65)        \
    X(hydroxyproline, "оксипролин", Double, 66)        \
    X(proline, "пролин", Double, 67)                   \
    X(serine, "серин", Double, 68)                     \
    X(tyrosine, "тирозин", Double, 69)                 \
    X(cystine, "цистин", Double, 70)                   \
    X(butyricAcid, "масляная", Double, 71)             \
    X(caproicAcid, "капроновая", Double, 72)           \
    X(caprylicAcid, "каприловая", Double, 73)          \
    X(capricAcid, "каприновая", Double, 74)            \
    X(lauricAcid, "лауриновая", Double, 75)            \
    X(myristicAcid, "миристиновая", Double, 76)        \
    X(pentadecanoicAcid, "пентадекановая", Double, 77) \
    X(palmiticAcid, "пальмитиновая", Double, 78)       \
    X(margaricAcid, "маргариновая", Double, 79)        \
    X(stearicAcid, "стеариновая", Double, 80)          \
    X(arachidicAcid, "арахиновая", Double, 81)         \
    X(behenicAcid, "бегеновая", Double, 82)            \
    X(lignocericAcid, "лигноцериновая", Double, 83)    \
    X(myristoleicAcid, "миристолеиновая", Double, 84)  \
    X(palmitoleicAcid, "пальмитолеиновая", Double, 85) \
    X(oleicAcid, "олеиновая", Double, 86)              \
    X(gadoleicAcid, "гадолеиновая", Double, 87)        \
    X(erucicAcid, "эруковая", Double, 88)              \
    X(linoleicAcid, "линолевая", Double, 89)           \
    X(linolenicAcid, "линоленовая", Double, 90)        \
    X(arachidonicAcid, "арахидоновая", Double, 91)     \
    X(C, "C", Double, 37)                              \
    X(RE, "RE", Double, 47)                            \
    X(TE, "TE", Double, 48)                            \
    X(NE, "NE", Double, 49)                            \
    X(PP, "PP", Double, 36)                            \
    X(B2, "B2", Double, 35)                            \
    X(B1, "B1", Double, 34)                            \
    X(b, "b", Double, 33)                              \
    X(a, "a", Double, 32)                              \
    X(Fe, "Fe", Double, 31)                            \
    X(P, "P", Double, 30)                              \
    X(Mg, "Mg", Double, 29)                            \
    X(Ca, "Ca", Double, 28)                            \
    X(K, "K", Double, 27)                              \
    X(Na, "Na", Double, 26)                            \
    X(Zola, "Zola", Double, 25)                        \
    X(Org, "Org", Double, 24)                          \
    X(AO, "AO", Double, 10)                            \
    X(AM, "AM", Double, 11)                            \
    X(CGir, "CGir", Double, 12)                        \
    X(CUg, "CUg", Double, 13)                          \
    X(UG_SV, "UG_SV", Double, 14)                      \
    X(Gir_SV, "Gir_SV", Double, 15)                    \
    X(NGK, "NGK", Double, 42)                          \
    X(PNGK, "PNGK", Double, 43)                        \
    X(MGK, "MGK", Double, 92)                          \
    X(Hol, "Hol", Double, 44)                          \
    X(Kl, "Kl", Double, 9)                             \
    X(Kr, "Kr", Double, 8)                             \
    X(MD, "MD", Double, 7)                             \
    X(GirR, "GirR", Double, 6)                         \
    X(GirG, "GirG", Double, 5)                         \
    X(Gir, "Gir", Double, 4)                           \
    X(BelR, "BelR", Double, 3)                         \
    X(BelG, "BelG", Double, 2)                         \
    X(Bel, "Bel", Double, 1)                           \
    X(SV, "SV", Double, 0)                             \
    X(Voda, "Voda", Double, 39)                        \
    X(Netto, "Netto", Double, -1)                      \
    X(Brutto, "Brutto", Double, -1)                    \
    X(ND, "ND", Text, -1)                              \
    X(Num_In_Base, "Num_In_Base", Text, -1)
// ... Kod ...
#define KORVEL_CLSPRODS_TAIL(X)       \
    X(OkRead, "OkRead", Flag, -1)     \
    X(FullName, "FullName", Text, -1) \
    X(ShortName, "ShortName", Text, -1)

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

#define KORVEL_DECLARE_PROPERTY(member, name, type, place) prods_detail::type member{};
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
