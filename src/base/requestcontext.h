#pragma once

#include "operator.h"
#include "steprunner.h"

#include <QString>

#include <optional>

namespace korvel {

// What a log line of the recipe service tells of the base, for whoever sorts
// a request's lines (korvel-base check); the line's text is unchanged.
enum class LogNote {
    Request,             // the request itself, on every read
    YieldMissing,        // a dish row without yield: 100 g is taken
    CompositionMissing,  // a position without composition list
    GroupNotListed,      // the group has no dish table in Base_ID
    StepFailure,         // a skipped failure, also told to the failure observer
};

// What one request raises belongs to it: who asks, where its lines go, how
// its questions are answered, and who watches the failures its steps skip.
// An entry point (the dispatcher for a client's frame, the web console's
// inspector and actions, korvel-base recipe) makes one for the request and
// passes it to the service; what runs beneath (the db layer's log lines and
// boxes) reaches the context that is open through WriteLog, ShowBox and the
// other entry points of base/operator.h.
//
// The process's operator stays installed: a context only decides what of
// its request reaches it. This one passes everything on to its operator (the
// process's, unless given one), as a client's request does.
class RequestContext {
public:
    enum class Asker {
        Client,      // a client's frame; slot() is its slot
        Inspection,  // the operator's recipe inspector
        Operator,    // an action of the operator (the web console's buttons)
        Tool,        // korvel-base recipe
    };

    // Opens the context: it is the one of what runs until it is destroyed.
    // Contexts nest (one opened while another is open is the innermost).
    explicit RequestContext(Asker asker, int slot = -1, Operator* op = nullptr);
    virtual ~RequestContext();
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    // The innermost open context; outside every request a stand-in that
    // passes everything on to the process's operator.
    static RequestContext& current();

    Asker asker() const { return m_asker; }
    int slot() const { return m_slot; }

    // The request's lines (the server log, the client-messages box); see
    // Operator for the quoted forms.
    virtual void writeLog(const QString& text);
    // A line of the recipe service with what it tells and the recipe's row
    // it is about (from 1; 0 for none); by default just the line.
    virtual void writeNotedLog(LogNote note, const QString& text, int row = 0) {
        (void)note;
        (void)row;
        writeLog(text);
    }
    virtual void writeMess(const QString& text);
    virtual void writeQuotedLog(const QString& text, const QString& streamText);
    virtual void writeQuotedMess(const QString& text, const QString& streamText);
    // Its boxes and questions.
    virtual BoxAnswer showBox(const QString& text, const QString& title, BoxIcon icon,
                              BoxButtons buttons);
    virtual void showNotice(const QString& text, const QString& title, BoxIcon icon);
    virtual std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                            const QString& defaultText);
    virtual void setBusy(bool busy);

    // Whoever watches every failure the request's steps skip, with where the
    // step ran, including those that are no longer logged (the calculation
    // logs only until its first fold). Logging stays as it is.
    void observeFailures(FailureObserver observer) { m_observer = std::move(observer); }
    // For a StepRunner of the request (empty: nobody watches).
    const FailureObserver* failureObserver() const { return &m_observer; }

protected:
    // The operator this context passes on to.
    Operator& op() const { return m_op ? *m_op : currentOperator(); }

private:
    struct StandIn {};
    explicit RequestContext(StandIn);

    Asker m_asker;
    int m_slot;
    Operator* m_op;
    RequestContext* m_outer = nullptr;
    bool m_opened = false;
    FailureObserver m_observer;
};

}  // namespace korvel
