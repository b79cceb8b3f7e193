#pragma once

#include <QString>

#include <vector>

namespace korvel {

// A row of a norms table, each value as the base's text of it.
struct NormsRow {
    QString code;           // Код
    QString group;          // Group
    QString kfa;            // KFA, the physical activity coefficient
    QString age;            // Vozr
    QString energy;         // En
    QString protein;        // bel
    QString animalProtein;  // BG
    QString fat;            // Gir
    QString carbohydrates;  // Ug
    QString pv;             // PV
};

// The rows of the norms table "man" or "girl" of the norms base, in the
// base's order; none while no norms base is set up.
std::vector<NormsRow> ReadNorms(const QString& table);

}  // namespace korvel
