#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "checkrunner.h"

#include <array>
#include <optional>
#include <vector>

namespace korvel {

class OperatorModel;

// The server's counters in the Prometheus text format (/metrics): the
// requests served by command, the time their service took (a histogram),
// the connected clients, the bases opened again after a change, the reader
// helpers replaced, the frames and connections refused, and the findings of
// the last base check (once one has run).
//
// It watches the server through its frame observer and the log lines of
// the operator model; nothing of the protocol changes.
class Metrics : public QObject {
    Q_OBJECT
public:
    // Upper bounds of the reply-time buckets, in seconds (then +Inf).
    static constexpr std::array<double, 13> kBuckets = {
        0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0};

    explicit Metrics(OperatorModel& model, QObject* parent = nullptr);
    ~Metrics() override;

    // The commands are those of the dispatcher's table, counted under its
    // labels and matched by it; the frames it does not know come last.
    static int commandOf(const QString& frame);  // unknown() for none
    static int unknown();
    static QByteArray commandName(int command);

    // A frame served by the dispatcher's command (-1: one it does not know).
    void frameServed(int command, qint64 nanoseconds);
    QByteArray text() const;
    // The figures of the last good base check; none before any.
    void setBaseCheck(std::optional<CheckFigures> figures) { m_check = std::move(figures); }

    quint64 requests(int command) const { return m_requests[size_t(command)]; }

private:
    // The parts of text(), in its order.
    void requestsText(QByteArray& out) const;
    void serverText(QByteArray& out) const;
    void readerText(QByteArray& out) const;
    void refusedText(QByteArray& out) const;
    void checkText(QByteArray& out) const;

    OperatorModel& m_model;
    std::vector<quint64> m_requests;                       // by command, then unknown()
    std::array<quint64, kBuckets.size() + 1> m_buckets{};  // not cumulative; last is +Inf
    double m_secondsSum = 0;
    std::optional<CheckFigures> m_check;
};

}  // namespace korvel
