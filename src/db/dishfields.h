#pragma once

// Readers of the dish tables' columns "l2" ... "l25" on the current record of
// the active connection. They catch nothing: a missing column or a failed
// conversion throws Failure to the caller.

#include <QString>

#include <cstdint>

namespace korvel {

QString Get_l2();
QString Get_l3();
std::int16_t Get_l4();
std::int16_t Get_l5();
QString Get_l6();
QString Get_l7();
QString Get_l8();
QString Get_l9();
QString Get_l10();
QString Get_l11();
QString Get_l12();
QString Get_l13();
QString Get_l14();
QString Get_l15();
QString Get_l16();
double Get_l17();
double Get_l18();
QString Get_l19();
QString Get_l20();
QString Get_l21();
bool Get_l22();
QString Get_l23();
QString Get_l24();
bool Get_l25();

}  // namespace korvel
