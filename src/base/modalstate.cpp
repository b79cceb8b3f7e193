/*
 * Counts nested modals; closed() fires only when the depth falls back to zero.
 */
#include "modalstate.h"

namespace korvel {

ModalState& ModalState::instance() {
    static ModalState state;
    return state;
}

void ModalState::enter() {
    ++m_depth;
}

void ModalState::leave() {
    if (m_depth > 0 && --m_depth == 0) emit closed();
}

}  // namespace korvel
