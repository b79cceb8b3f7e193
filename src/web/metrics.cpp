/*
 * Counts served frames as they happen and writes all figures as one text when asked. The model's
 * frame observer calls frameServed(), which updates a counter by command, a bucket of the
 * reply-time histogram and the sum of seconds. text() reads these, and fetches the rest at that
 * moment from /proc, the model and the readers' statistics; the last base check is the copy given
 * to setBaseCheck(). Output goes through head(), once for a metric's name, and number(), once for
 * a sample.
 */
#include "metrics.h"

#include "processstats.h"

#include "base/environment.h"
#include "base/version.h"
#include "db/dbase.h"
#include "db/readerstats.h"

#include "host/operatormodel.h"
#include "net/dispatcher.h"

namespace korvel {

namespace {

// Appends one sample line. The labels come with their braces, or empty. Seventeen significant
// digits bring a double back exactly; with the usual six, an epoch time such as 1700000001 would
// be written as 1.7e+09.
void number(QByteArray& out, const char* name, const QByteArray& labels, double value) {
    out += name;
    out += labels;
    out += ' ';
    out += QByteArray::number(value, 'g', 17);
    out += '\n';
}

// Goes before the samples of its metric and only once for a name, which is why a metric with
// several label sets calls this outside its loop.
void head(QByteArray& out, const char* name, const char* type, const char* help) {
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

// The process_* figures of a process, under the names given (the usual
// process_* for the server; korvel_reader_* with a base label for a helper).
struct ProcessNames {
    const char* cpu;
    const char* resident;
    const char* openFds;
    const char* maxFds;
    const char* start;
};
constexpr ProcessNames kServerNames = {"process_cpu_seconds_total", "process_resident_memory_bytes",
                                       "process_open_fds", "process_max_fds",
                                       "process_start_time_seconds"};
constexpr ProcessNames kReaderNames = {
    "korvel_reader_cpu_seconds_total", "korvel_reader_resident_memory_bytes",
    "korvel_reader_open_fds", "korvel_reader_max_fds", "korvel_reader_start_time_seconds"};

// Kept apart from processValues() because several helpers share the same names: the heads are
// written once, then the values of one helper after another.
void processHeads(QByteArray& out, const ProcessNames& n, const char* whose) {
    const QByteArray w(whose);
    head(out, n.cpu, "counter", ("User and system CPU time of " + w + ", in seconds.").constData());
    head(out, n.resident, "gauge", ("Resident memory of " + w + ", in bytes.").constData());
    head(out, n.openFds, "gauge", ("Open file descriptors of " + w + ".").constData());
    head(out, n.maxFds, "gauge", ("The most file descriptors " + w + " may open.").constData());
    head(out, n.start, "gauge",
         ("Start time of " + w + ", in seconds since the Unix epoch.").constData());
}

void processValues(QByteArray& out, const ProcessNames& n, const QByteArray& labels,
                   const ProcessStats& s) {
    number(out, n.cpu, labels, s.cpuSeconds);
    number(out, n.resident, labels, double(s.residentBytes));
    // A count of -1 means unknown or, for maxFds, perhaps unlimited. The sample is left out then,
    // as a reader of the metrics would take -1 for a real figure.
    if (s.openFds >= 0) number(out, n.openFds, labels, double(s.openFds));
    if (s.maxFds >= 0) number(out, n.maxFds, labels, double(s.maxFds));
    number(out, n.start, labels, s.startTimeSeconds);
}

// A label's value as the text format writes it.
QByteArray labelValue(const QString& value) {
    // Working on bytes is sound here: in UTF-8 the bytes of a character beyond ASCII are all 0x80
    // or above, so none can be mistaken for a backslash, a quote or a newline. The value a"b
    // becomes a\"b.
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\\' || c == '"')
            out += QByteArray("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// "dish" or "norms" for the connections the services use, else the
// connection's number.
QByteArray baseLabel(int connection) {
    if (connection == env().DishBaseNum) return "dish";
    if (connection == env().NormBaseNum) return "norms";
    return QByteArray::number(connection);
}

}  // namespace

Metrics::Metrics(OperatorModel& model, QObject* parent)
    : QObject(parent), m_model(model), m_requests(size_t(unknown()) + 1) {
    // The observer holds a bare this, so the destructor must take it back. The model has to
    // outlive this object, since the destructor still calls it.
    m_model.setFrameObserver([this](int command, qint64 ns) { frameServed(command, ns); });
}

Metrics::~Metrics() {
    m_model.setFrameObserver({});
}

int Metrics::commandOf(const QString& frame) {
    const int command = korvel::commandOf(frame);
    return command < 0 ? unknown() : command;
}

// Commands are numbered from 0 to commandCount() - 1, so the count itself is the first free index
// and serves as the place for frames outside the table.
int Metrics::unknown() {
    return commandCount();
}

QByteArray Metrics::commandName(int command) {
    return command == unknown() ? QByteArray("unknown") : commandLabel(command).toLatin1();
}

void Metrics::frameServed(int command, qint64 nanoseconds) {
    // Folds -1 and numbers past the table into the last counter, so the index stays inside
    // m_requests. requests() makes no such check and relies on its caller.
    ++m_requests[size_t(command < 0 || command >= unknown() ? unknown() : command)];
    const double seconds = double(nanoseconds) / 1e9;
    m_secondsSum += seconds;
    // Finds the first bound not below the time: 0.003 s passes 0.0025 and stops at 0.005, index 5.
    // A time equal to a bound belongs to that bound's bucket, and one above 1 s runs through to
    // the extra last place.
    size_t b = 0;
    while (b < kBuckets.size() && seconds > kBuckets[b]) ++b;
    ++m_buckets[b];
}

QByteArray Metrics::text() const {
    QByteArray out;
    head(out, "korvel_build_info", "gauge", "The server's version; always 1.");
    number(out, "korvel_build_info", "{version=\"" + versionText().toLatin1() + "\"}", 1);
    if (const auto self = readProcessStats()) {
        processHeads(out, kServerNames, "the server");
        processValues(out, kServerNames, "", *self);
    }
    // With no helpers even the heads are left out. A helper may end after the list is taken;
    // readProcessStats() then gives nothing and its samples are skipped.
    const std::vector<ReaderHelper> helpers = readerHelpers();
    if (!helpers.empty()) {
        processHeads(out, kReaderNames, "a base's reader helper");
        for (const ReaderHelper& h : helpers)
            if (const auto stats = readProcessStats(h.pid))
                processValues(out, kReaderNames, "{base=\"" + baseLabel(h.connection) + "\"}",
                              *stats);
    }
    requestsText(out);
    serverText(out);
    readerText(out);
    refusedText(out);
    checkText(out);
    return out;
}

// The frames served, by command, and their reply times.
void Metrics::requestsText(QByteArray& out) const {
    head(out, "korvel_requests_total", "counter", "Frames served, by command.");
    // The bound is inclusive, to write the unknown frames as well.
    for (int c = 0; c <= unknown(); ++c)
        number(out, "korvel_requests_total", "{command=\"" + commandName(c) + "\"}",
               double(requests(c)));

    head(out, "korvel_reply_seconds", "histogram",
         "Time from a frame's arrival in the dispatcher to its last reply frame.");
    // The buckets are stored apart but exported as running totals: stored counts 2, 0, 3 go out as
    // 2, 2, 5.
    quint64 cumulative = 0;
    for (size_t b = 0; b < kBuckets.size(); ++b) {
        cumulative += m_buckets[b];
        number(out, "korvel_reply_seconds_bucket",
               "{le=\"" + QByteArray::number(kBuckets[b], 'g', 6) + "\"}", double(cumulative));
    }
    // Adding the last bucket gives the number of all frames, so +Inf and the _count sample below
    // agree by construction.
    cumulative += m_buckets.back();
    number(out, "korvel_reply_seconds_bucket", "{le=\"+Inf\"}", double(cumulative));
    number(out, "korvel_reply_seconds_sum", "", m_secondsSum);
    number(out, "korvel_reply_seconds_count", "", double(cumulative));
}

// The listener and its clients.
void Metrics::serverText(QByteArray& out) const {
    head(out, "korvel_connected_clients", "gauge", "Clients connected now (at most 10).");
    number(out, "korvel_connected_clients", "", m_model.connectedCount());
    head(out, "korvel_listening", "gauge", "1 while the protocol port is listened on.");
    number(out, "korvel_listening", "", m_model.isListening() ? 1 : 0);
}

// The bases' readers: reloads, helpers replaced, refusals and rereads.
void Metrics::readerText(QByteArray& out) const {
    head(out, "korvel_base_reloads_total", "counter",
         "Bases opened again because their file changed.");
    number(out, "korvel_base_reloads_total", "", double(db::readerStats().baseReloads));
    head(out, "korvel_helper_restarts_total", "counter",
         "Reader helpers that failed or ended and were replaced.");
    number(out, "korvel_helper_restarts_total", "", double(db::readerStats().helperFaults));

    head(out, "korvel_reader_refusals_total", "counter",
         "Reads of a base refused: the file damaged, or changing while it was read.");
    // Both bases and both causes are written even at zero, so the four series exist before the
    // first refusal.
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
}

// The frames and connections refused.
void Metrics::refusedText(QByteArray& out) const {
    head(out, "korvel_frames_refused_total", "counter",
         "Frames not served: unknown commands, and frames past the size limit.");
    // This is the counter that requestsText() writes as command "unknown", so such a frame shows
    // in both metrics.
    number(out, "korvel_frames_refused_total", "{reason=\"unknown\"}", double(requests(unknown())));
    number(out, "korvel_frames_refused_total", "{reason=\"oversized\"}",
           double(m_model.oversizedFrames()));
    head(out, "korvel_connections_refused_total", "counter",
         "Connections closed at once because all ten slots were taken.");
    number(out, "korvel_connections_refused_total", "", double(m_model.refusedConnections()));
}

// The last base check: its findings by kind and severity, and when it ended.
void Metrics::checkText(QByteArray& out) const {
    // Before any check has figures the heads are left out too, so a missing timestamp means no
    // result yet rather than a check at time 0.
    if (!m_check) return;
    head(out, "korvel_base_findings", "gauge",
         "Findings of the last base check, by kind and by severity (reply: it changes a "
         "client's reply; none: passed over without effect).");
    for (const auto& [key, count] : m_check->findings)
        number(
            out, "korvel_base_findings",
            "{kind=\"" + labelValue(key.first) + "\",severity=\"" + labelValue(key.second) + "\"}",
            double(count));
    head(out, "korvel_base_check_timestamp_seconds", "gauge",
         "When the last base check ended, in seconds since the Unix epoch.");
    number(out, "korvel_base_check_timestamp_seconds", "", m_check->finishedSeconds);
}

}  // namespace korvel
