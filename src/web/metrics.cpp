#include "metrics.h"

#include "db/readerstats.h"

#include "host/operatormodel.h"
#include "net/server.h"

namespace korvel {

namespace {

struct Keyword {
    const char* text;
    bool prefix;
};
// The dispatcher's table, in its order.
constexpr Keyword kKeywords[] = {
    {"$Mess=", true},          {"$GetDishes=", true},    {"$GetHSDishes=", true},
    {"$GetDishTables", false}, {"$Get_Man_Norm", false}, {"$Get_Girl_Norm", false},
};

void number(QByteArray& out, const char* name, const QByteArray& labels, double value) {
    out += name;
    out += labels;
    out += ' ';
    out += QByteArray::number(value, 'g', 17);
    out += '\n';
}

void head(QByteArray& out, const char* name, const char* type, const char* help) {
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

}  // namespace

Metrics::Metrics(OperatorModel& model, QObject* parent) : QObject(parent), m_model(model) {
    m_model.server().setFrameObserver(
        [this](const QString& frame, qint64 ns) { frameServed(frame, ns); });
}

Metrics::~Metrics() {
    m_model.server().setFrameObserver({});
}

Metrics::Command Metrics::commandOf(const QString& frame) {
    for (int c = 0; c < int(std::size(kKeywords)); ++c) {
        const QLatin1String keyword(kKeywords[c].text);
        if (kKeywords[c].prefix ? frame.startsWith(keyword, Qt::CaseInsensitive)
                                : frame.compare(keyword, Qt::CaseInsensitive) == 0)
            return Command(c);
    }
    return Unknown;
}

const char* Metrics::commandName(Command c) {
    static const char* const names[] = {"Mess",          "GetDishes",    "GetHSDishes",
                                        "GetDishTables", "Get_Man_Norm", "Get_Girl_Norm",
                                        "unknown"};
    return names[c];
}

void Metrics::frameServed(const QString& frame, qint64 nanoseconds) {
    ++m_requests[commandOf(frame)];
    const double seconds = double(nanoseconds) / 1e9;
    m_secondsSum += seconds;
    size_t b = 0;
    while (b < kBuckets.size() && seconds > kBuckets[b]) ++b;
    ++m_buckets[b];
}

QByteArray Metrics::text() const {
    QByteArray out;
    head(out, "korvel_requests_total", "counter", "Frames served, by command.");
    for (int c = 0; c < CommandCount; ++c)
        number(out, "korvel_requests_total",
               QByteArray("{command=\"") + commandName(Command(c)) + "\"}", double(m_requests[c]));

    head(out, "korvel_reply_seconds", "histogram",
         "Time from a frame's arrival in the dispatcher to its last reply frame.");
    quint64 cumulative = 0;
    for (size_t b = 0; b < kBuckets.size(); ++b) {
        cumulative += m_buckets[b];
        number(out, "korvel_reply_seconds_bucket",
               "{le=\"" + QByteArray::number(kBuckets[b], 'g', 6) + "\"}", double(cumulative));
    }
    cumulative += m_buckets.back();
    number(out, "korvel_reply_seconds_bucket", "{le=\"+Inf\"}", double(cumulative));
    number(out, "korvel_reply_seconds_sum", "", m_secondsSum);
    number(out, "korvel_reply_seconds_count", "", double(cumulative));

    head(out, "korvel_connected_clients", "gauge", "Clients connected now (at most 10).");
    number(out, "korvel_connected_clients", "", m_model.connectedCount());
    head(out, "korvel_listening", "gauge", "1 while the protocol port is listened on.");
    number(out, "korvel_listening", "", m_model.isListening() ? 1 : 0);

    head(out, "korvel_base_reloads_total", "counter",
         "Bases opened again because their file changed.");
    number(out, "korvel_base_reloads_total", "", double(db::readerStats().baseReloads));
    head(out, "korvel_helper_restarts_total", "counter",
         "Reader helpers that failed or ended and were replaced.");
    number(out, "korvel_helper_restarts_total", "", double(db::readerStats().helperFaults));

    head(out, "korvel_reader_refusals_total", "counter",
         "Reads of a base refused: the file damaged, or changing while it was read.");
    for (const db::BaseKind base : {db::BaseKind::Dish, db::BaseKind::Norms}) {
        const db::BaseRefusals& r = db::readerStats().refusalsOf(base);
        const QByteArray label = base == db::BaseKind::Dish ? "dish" : "norms";
        number(out, "korvel_reader_refusals_total", "{base=\"" + label + "\",cause=\"damaged\"}",
               double(r.damaged));
        number(out, "korvel_reader_refusals_total", "{base=\"" + label + "\",cause=\"changing\"}",
               double(r.changing));
    }
    head(out, "korvel_reader_rereads_total", "counter",
         "Reads, or whole requests, done again because a base's file changed meanwhile.");
    number(out, "korvel_reader_rereads_total", "", double(db::readerStats().rereads));

    head(out, "korvel_frames_refused_total", "counter",
         "Frames not served: unknown commands, and frames past the size limit.");
    number(out, "korvel_frames_refused_total", "{reason=\"unknown\"}", double(m_requests[Unknown]));
    number(out, "korvel_frames_refused_total", "{reason=\"oversized\"}",
           double(m_model.server().oversizedFrames()));
    head(out, "korvel_connections_refused_total", "counter",
         "Connections closed at once because all ten slots were taken.");
    number(out, "korvel_connections_refused_total", "",
           double(m_model.server().refusedConnections()));
    return out;
}

}  // namespace korvel
