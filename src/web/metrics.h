#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>

namespace korvel {

class OperatorModel;

// The server's counters in the Prometheus text format (/metrics): the
// requests served by command, the time their service took (a histogram),
// the connected clients, the bases opened again after a change, the reader
// helpers replaced, the frames and connections refused.
//
// It watches the server through its frame observer and the log lines of
// the operator model; nothing of the protocol changes.
class Metrics : public QObject {
    Q_OBJECT
public:
    // The commands in the dispatcher's order, then the frames it does not know.
    enum Command {
        Mess,
        GetDishes,
        GetHSDishes,
        GetDishTables,
        GetManNorm,
        GetGirlNorm,
        Unknown,
        CommandCount
    };
    // Upper bounds of the reply-time buckets, in seconds (then +Inf).
    static constexpr std::array<double, 13> kBuckets = {
        0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0};

    explicit Metrics(OperatorModel& model, QObject* parent = nullptr);
    ~Metrics() override;

    // The command a frame is matched to, as the dispatcher matches it.
    static Command commandOf(const QString& frame);
    static const char* commandName(Command c);

    void frameServed(const QString& frame, qint64 nanoseconds);
    QByteArray text() const;

    quint64 requests(Command c) const { return m_requests[c]; }

private:
    OperatorModel& m_model;
    std::array<quint64, CommandCount> m_requests{};
    std::array<quint64, kBuckets.size() + 1> m_buckets{};  // not cumulative; last is +Inf
    double m_secondsSum = 0;
};

}  // namespace korvel
