#include "db/requestscope.h"

#include "db/requestscope_p.h"

namespace korvel::db {

namespace {

RequestScope::State* g_request = nullptr;  // the innermost open scope

}  // namespace

RequestScope::State* innermostRequest() {
    return g_request;
}

RequestScope::RequestScope() : m_state(new State), m_outer(g_request) {
    g_request = m_state;
}

RequestScope::~RequestScope() {
    g_request = m_outer;
    delete m_state;
}

void RequestScope::runAttempts(void (*attempt)(void*), void* context) {
    for (int a = 1;; ++a) {
        m_state->attempt = a;
        m_state->attempts = kAttempts;
        m_state->seen.clear();
        m_state->bytes = 0;
        try {
            attempt(context);
            m_state->attempts = 1;
            return;
        } catch (const RunRequestAgain&) {
            // The base is open on its new state: the request starts again.
        }
    }
}

}  // namespace korvel::db
