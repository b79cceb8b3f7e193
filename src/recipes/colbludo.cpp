/*
 * Keeps a recipe as two parallel vectors, positions and keys, which Add and Remove change
 * together. Callers count from 1, the vectors and indexOfKey from 0.
 */
#include "colbludo.h"

#include "base/failure.h"

namespace korvel {

std::shared_ptr<korvel::clsProds> clsBludo::clsProds() {
    // Also covers a record reset to null through setClsProds: the next read builds a fresh one.
    if (!m_record) m_record = std::make_shared<korvel::clsProds>();
    return m_record;
}

void clsBludo::setClsProds(std::shared_ptr<korvel::clsProds> record) {
    m_record = std::move(record);
}

std::shared_ptr<clsBludo> colBludo::Add(const QString& sKey) {
    if (!sKey.isEmpty() && indexOfKey(sKey) >= 0) throw Failure::duplicateKey();
    m_items.push_back(std::make_shared<clsBludo>());
    m_keys.push_back(sKey);
    return m_items.back();
}

std::shared_ptr<clsBludo> colBludo::Item(int index) const {
    if (index < 1 || index > Count()) throw Failure::subscriptOutOfRange();
    return m_items[index - 1];
}

std::shared_ptr<clsBludo> colBludo::Item(const QString& key) const {
    // Unkeyed positions hold an empty string, so searching for an empty key would find the first
    // of them.
    const int i = key.isEmpty() ? -1 : indexOfKey(key);
    if (i < 0) throw Failure::invalidArgument();
    return m_items[i];
}

void colBludo::Remove(int index) {
    if (index < 1 || index > Count()) throw Failure::subscriptOutOfRange();
    m_items.erase(m_items.begin() + (index - 1));
    m_keys.erase(m_keys.begin() + (index - 1));
}

void colBludo::Remove(const QString& key) {
    const int i = key.isEmpty() ? -1 : indexOfKey(key);
    if (i < 0) throw Failure::invalidArgument();
    // Back to counting from 1: offset 2 is position 3.
    Remove(i + 1);
}

int colBludo::indexOfKey(const QString& key) const {
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == key) return static_cast<int>(i);
    return -1;
}

}  // namespace korvel
