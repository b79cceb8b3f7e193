#pragma once

#include <QString>

namespace korvel {

// Payload of "$BB=": the dish groups with their dish tables.
QString GetDishTables();
// Payload of "$Dishes=": the dishes of one group (the name bound as a value).
QString GetDishes(const QString& name);

}  // namespace korvel
