#pragma once

// The check of a whole dish base: every recipe of every group that Base_ID
// lists (each distinct recipe code of the group's table, so that a recipe
// without its dish line is found too) served as a client's "$GetHSDishes="
// is, and what is wrong with Base_ID itself and the groups' dish lists.
// Nothing is written to any base.

#include "checkcontext.h"
#include "findings.h"

#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace korvel::check {

struct GroupPlan {
    QString name;
    QString table;
    std::vector<QString> codes;     // the recipes to serve, in the table's order
    std::vector<Finding> findings;  // of the group itself, before its recipes'
};

// What a check will do, known before the first recipe is served.
struct CheckPlan {
    std::vector<GroupPlan> groups;
    int recipes = 0;
};

// Reads Base_ID and every group's recipe codes from the open dish base
// (env().DishBaseNum, file basePath); only the group onlyGroup when it is
// given. nullopt when onlyGroup is given and Base_ID does not list it.
std::optional<CheckPlan> planCheck(const QString& basePath, CheckContext& context,
                                   const QString& onlyGroup = QString());

struct CheckReport {
    QString base;
    int groups = 0;
    int recipes = 0;
    int faulty = 0;                 // recipes with a finding that changes the reply
    std::vector<Finding> findings;  // in the bases' order
    std::map<Kind, int> byKind;

    bool changesReplies() const;
};

// Serves every recipe of the plan; progress (when set) is told after each
// one how many are done of plan.recipes.
using Progress = std::function<void(int done, int total)>;
CheckReport runCheck(const QString& basePath, const CheckPlan& plan, CheckContext& context,
                     const Progress& progress = {});

}  // namespace korvel::check
