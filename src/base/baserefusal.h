#pragma once

// A read of a base that the db layer refuses to answer from, because what it
// would answer could be wrong without anyone knowing:
// - Damaged: the file's pages do not read as libmdb reads them, the reader
//   helper failed on them, or one request's reads went past their byte
//   budget;
// - Changing: another program wrote the file while it was being read, and
//   reading it again (a few times) did not give one state of it.
//
// Not a Failure: no step may skip it (base/steprunner.h), since a recipe
// computed without one of its reads is a wrong recipe, not a shorter one. It
// travels from the db layer to the event's entry point (the dispatcher, the
// web console, korvel-base), which answers the request as refused. The db
// layer has written the log line (file, table, what is wrong) before it
// throws; the catcher writes none.
//
// A table that is simply missing is no refusal: it stays the engine's error
// (Failure::tableNotFound) with its empty result.

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace korvel {

class BaseRefused : public std::exception {
public:
    enum class Cause { Damaged, Changing };

    BaseRefused(Cause cause, QString path, QString table, QString why)
        : m_cause(cause),
          m_path(std::move(path)),
          m_table(std::move(table)),
          m_why(std::move(why)),
          m_what(QStringLiteral("%1: %2: %3").arg(m_path, m_table, m_why).toUtf8()) {}

    Cause cause() const { return m_cause; }
    // The base's file, as the registry names it.
    const QString& path() const { return m_path; }
    // The table whose read was refused (empty when the refusal is of the
    // whole file, e.g. it changed between two queries of one request).
    const QString& table() const { return m_table; }
    // What is wrong, in words, for the log and the operator (never the
    // client's text: see the dispatcher's fixed texts).
    const QString& why() const { return m_why; }
    const char* what() const noexcept override { return m_what.constData(); }

    // "damaged" or "changing": the label /metrics counts refusals under.
    static const char* causeLabel(Cause cause) {
        return cause == Cause::Damaged ? "damaged" : "changing";
    }

private:
    Cause m_cause;
    QString m_path;
    QString m_table;
    QString m_why;
    QByteArray m_what;
};

}  // namespace korvel
