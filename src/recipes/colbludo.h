#pragma once

// A recipe position (clsBludo) and a recipe (colBludo): an ordered
// collection of positions, numbered from 1, each optionally under a key.
// Records and positions are shared: a record lives as long as a position or
// a caller holds it.

#include "clsprods.h"

#include <QString>

#include <memory>
#include <vector>

namespace korvel {

class clsBludo {
public:
    // The position's record. The first read of an empty position creates an
    // empty record and holds it; later reads give that same record.
    std::shared_ptr<korvel::clsProds> clsProds();
    // Stores the given record (shared, not copied).
    void setClsProds(std::shared_ptr<korvel::clsProds> record);

private:
    std::shared_ptr<korvel::clsProds> m_record;
};

// Errors go to the caller as Failure: a position outside 1 .. Count
// (SubscriptOutOfRange), a key no position carries (InvalidArgument), a key
// already carried by another position (DuplicateKey; the collection is
// unchanged).
class colBludo {
public:
    // Appends a new position, under sKey when it is not empty.
    std::shared_ptr<clsBludo> Add(const QString& sKey = QString());
    std::shared_ptr<clsBludo> Item(int index) const;
    std::shared_ptr<clsBludo> Item(const QString& key) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    void Remove(int index);
    void Remove(const QString& key);

    // The positions in order (NewEnum).
    auto begin() const { return m_items.cbegin(); }
    auto end() const { return m_items.cend(); }

private:
    int indexOfKey(const QString& key) const;  // 0-based, -1 for none

    std::vector<std::shared_ptr<clsBludo>> m_items;
    std::vector<QString> m_keys;  // beside m_items; empty = no key
};

}  // namespace korvel
