#pragma once

#include "base/operator.h"
#include "base/plainoperator.h"

namespace korvel::test {

// Makes op the current operator for the scope's lifetime, then puts back the
// one that was current before. A test fixture holds one as a member declared
// after its operator, so that the operator outlives its installation.
class OperatorScope {
public:
    explicit OperatorScope(Operator& op) : m_previous(&currentOperator()) {
        setCurrentOperator(&op);
    }
    ~OperatorScope() { setCurrentOperator(m_previous); }
    OperatorScope(const OperatorScope&) = delete;
    OperatorScope& operator=(const OperatorScope&) = delete;

private:
    Operator* m_previous;
};

// A PlainOperator of its own (op: its log and message lines), current for
// the scope's lifetime.
struct PlainOperatorScope {
    PlainOperator op;
    OperatorScope scope{op};
};

}  // namespace korvel::test
