#pragma once

#include "colbludo.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvel {

// The service's table of recipes: slots numbered from 1, each a colBludo.
// One table for the whole run and all clients; every recipe request resets
// it to one empty slot. A slot that holds nothing behaves as an empty recipe.
class RecipeTable {
public:
    RecipeTable() { reset(); }

    // Drops every recipe and leaves the single empty slot 1.
    void reset();
    // Appends an empty slot; returns its number.
    std::int16_t addSlot();
    int count() const { return static_cast<int>(m_slots.size()); }
    // The recipe in slot p (created empty on first access); Failure 9 for a
    // slot outside 1 .. count().
    colBludo& operator()(int p);

private:
    std::vector<std::shared_ptr<colBludo>> m_slots;
};

// The table of the running server.
RecipeTable& Recipes();

}  // namespace korvel
