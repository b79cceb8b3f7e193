#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace korvel {

// The answers of the dish-list services, as values: the wire (net/replywriter.h),
// the web console and the tools each write them their own way.

struct DishGroup {
    QString name;   // BD_Name
    QString table;  // BD_Table, the group's dish table
};

// The dish groups with their dish tables, in the order "Base_ID" gives them;
// or, instead of a list, the word that says why there is none.
struct DishGroups {
    std::vector<DishGroup> groups;
    QString missing;  // "$Not_Found_Tables"; empty when listed
};

// The dishes of one group, their names decoded, in the order the base
// returns them (a name may decode to nothing); or the word instead.
struct GroupDishes {
    QStringList dishes;
    QString missing;  // "$Not_Found_Table", "$No_Table" or "$No_Dishes"; empty when listed
};

// What "$GetDishTables" answers.
DishGroups GetDishTables();
// What "$GetDishes=" answers: the dishes of one group (the name bound as a value).
GroupDishes GetDishes(const QString& name);

}  // namespace korvel
