/*
 * Keeps the recipe slots in one process-wide vector and creates a slot's recipe only when it is
 * first asked for.
 */
#include "recipetable.h"

#include "base/failure.h"
#include "base/idlerelease.h"

namespace korvel {

void RecipeTable::reset() {
    // The last request's positions go after this request has answered.
    for (std::shared_ptr<colBludo>& slot : m_slots) releaseWhenIdle(std::move(slot));
    m_slots.clear();
    m_slots.resize(1);
}

std::int16_t RecipeTable::addSlot() {
    // Slot numbers are returned as int16, so 32767 is the last one that fits the cast below.
    if (m_slots.size() >= 32767) throw Failure::overflow();
    m_slots.emplace_back();
    return static_cast<std::int16_t>(m_slots.size());
}

colBludo& RecipeTable::operator()(int p) {
    if (p < 1 || p > count()) throw Failure::subscriptOutOfRange();
    auto& slot = m_slots[p - 1];
    if (!slot) slot = std::make_shared<colBludo>();
    return *slot;
}

RecipeTable& Recipes() {
    static RecipeTable table;
    return table;
}

}  // namespace korvel
