#pragma once

#include <QObject>

namespace korvel {

// Whether a modal box, question or input box is open right now. Qt runs a
// nested event loop inside a modal dialog; the network layer asks isOpen()
// and holds connections, data and closes until closed() is emitted, so that
// a frame is always served completely before the next one.
class ModalState : public QObject {
    Q_OBJECT
public:
    static ModalState& instance();

    bool isOpen() const { return m_depth > 0; }
    void enter();
    void leave();  // emits closed() when the last modal closes

signals:
    void closed();

private:
    int m_depth = 0;
};

// Marks a modal call for its whole duration.
class ModalScope {
public:
    ModalScope() { ModalState::instance().enter(); }
    ~ModalScope() { ModalState::instance().leave(); }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

}  // namespace korvel
