#pragma once

// Readers of the dish tables' columns "l2" ... "l25" on the current record of
// the active connection: one reader per column, named after it. What each
// column holds, how it is stored (scrambled or plain) and how a recipe's
// rows fit together is written up in docs/dish-base.md ("Dish tables").
//
// Unless its line says otherwise, a reader unscrambles the stored text
// (Set_Str) and a NULL reads as the empty text, 0 or false. They catch
// nothing: a missing column or a failed conversion throws Failure to the
// caller.

#include <QString>

#include <cstdint>

namespace korvel {

// l2: the line's yield ("250", "150/50"); on the dish row the recipe's yield.
QString Get_l2();
// l3: NameND; on the dish row also its number in the collection (Num_In_Base).
QString Get_l3();
// l4: the documentation kind TN_Vid as a 16-bit integer (kind 2 is calculated per mass).
std::int16_t Get_l4();
// l5: ID_MB as a 16-bit integer; 0 means none.
std::int16_t Get_l5();
// l6: the second part of the serving text Oform (joined l7, l6, l8 ... l12).
QString Get_l6();
// l7: the first part of the serving text Oform.
QString Get_l7();
// l8: the third part of the serving text Oform.
QString Get_l8();
// l9: the fourth part of the serving text Oform.
QString Get_l9();
// l10: the fifth part of the serving text Oform.
QString Get_l10();
// l11: the sixth part of the serving text Oform.
QString Get_l11();
// l12: the seventh part of the serving text Oform.
QString Get_l12();
// l13: the item code of the line's parent (ID_Prod); "0" on the dish row.
QString Get_l13();
// l14: the line's ID.
QString Get_l14();
// l15: the line's item code (Kod): "bld0001" on the dish row, "pfx…" or "pro…".
QString Get_l15();
// l16: Num_In_Base, the number in the collection; a stored plain "0" reads as empty.
QString Get_l16();
// l17: Brutto in grams; a stored value that reads as 0 before unscrambling is 0.
double Get_l17();
// l18: Netto in grams; a stored plain "0" reads as 0.
double Get_l18();
// l19: ND, the normative document.
QString Get_l19();
// l20: the line's short name (ShortName).
QString Get_l20();
// l21: the line's full name (FullName).
QString Get_l21();
// l22: the flag HS_Full: a number (non-zero is true) or True/False, Истина/Ложь.
bool Get_l22();
// l23: the composition list, values joined by "<Str>" (places in docs/dish-base.md).
QString Get_l23();
// l24: ID_Price.
QString Get_l24();
// l25: the flag Expand, stored plain (read without unscrambling); empty or 0 is false.
bool Get_l25();

}  // namespace korvel
