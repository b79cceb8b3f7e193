/*
 * Keeps the open request contexts as a stack linked through m_outer, with one shared pointer to
 * the top. Constructing a context pushes it, destroying it pops it, and current() hands out the
 * top or a fallback. The output and question methods forward to op(), which looks up the process's
 * operator on each call when the context was given none.
 */
#include "requestcontext.h"

namespace korvel {

namespace {

// Returned by reference so that the constructor and destructor can assign it; one pointer for the
// whole process, not one per thread.
RequestContext*& innermost() {
    static RequestContext* context = nullptr;
    return context;
}

}  // namespace

RequestContext::RequestContext(Asker asker, int slot, Operator* op)
    : m_asker(asker), m_slot(slot), m_op(op), m_outer(innermost()), m_opened(true) {
    // Must follow the saving of m_outer: with A open, B stores A here and restores it on closing;
    // A then restores null.
    innermost() = this;
}

RequestContext::RequestContext(StandIn) : m_asker(Asker::Operator), m_slot(-1), m_op(nullptr) {}

RequestContext::~RequestContext() {
    // Contexts live on the stack of the entry point that opened them, so
    // they close in the reverse order.
    if (m_opened) innermost() = m_outer;
}

RequestContext& RequestContext::current() {
    static RequestContext standIn{StandIn{}};
    RequestContext* open = innermost();
    return open ? *open : standIn;
}

void RequestContext::writeLog(const QString& text) {
    op().writeLog(text);
}

void RequestContext::writeMess(const QString& text) {
    op().writeMess(text);
}

void RequestContext::writeQuotedLog(const QString& text, const QString& streamText) {
    op().writeQuotedLog(text, streamText);
}

void RequestContext::writeQuotedMess(const QString& text, const QString& streamText) {
    op().writeQuotedMess(text, streamText);
}

BoxAnswer RequestContext::showBox(const QString& text, const QString& title, BoxIcon icon,
                                  BoxButtons buttons) {
    return op().showBox(text, title, icon, buttons);
}

void RequestContext::showNotice(const QString& text, const QString& title, BoxIcon icon) {
    op().showNotice(text, title, icon);
}

std::optional<QString> RequestContext::inputBox(const QString& prompt, const QString& title,
                                                const QString& defaultText) {
    return op().inputBox(prompt, title, defaultText);
}

void RequestContext::setBusy(bool busy) {
    op().setBusy(busy);
}

}  // namespace korvel
