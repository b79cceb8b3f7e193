#pragma once

// The outcome of an operation at a seam that carries no system number (the
// header reader, the table reader, the whole-file read): a value, or why there
// is none, in words and as a cause the caller can branch on. Such a seam never
// throws a Failure (base/failure.h) and never logs on its own: the caller
// decides what the reason becomes.
//
//     Result<JetHeader> header = readJetHeader(path);
//     if (!header) return fail(header.error());
//     use(header->pageSize);
//
// A seam whose callers act on why it failed names its causes in an enum class
// with an Ok and a Failed among them, and returns Result<T, ThatEnum>:
//
//     ReadResult read = reader.readRows(name, request);
//     if (read.cause() == ReadCause::NoSuchTable) ...

#include <QString>

#include <optional>
#include <utility>

namespace korvel {

// The causes of a result whose callers only tell success from failure.
enum class Outcome { Ok, Failed };

template <class T, class Cause = Outcome>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    // No value, for the reason given (never empty: an empty reason is "failed").
    static Result failure(QString why) {
        return failure(Cause::Failed, why.isEmpty() ? QStringLiteral("failed") : std::move(why));
    }
    // No value, for this cause (never Ok, which is taken as Failed) and the
    // reason as given: it may be empty where the cause says enough and the
    // caller words it.
    static Result failure(Cause cause, QString why) {
        Result r;
        r.m_cause = cause == Cause::Ok ? Cause::Failed : cause;
        r.m_error = std::move(why);
        return r;
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // Ok when there is a value; else why there is none.
    Cause cause() const { return ok() ? Cause::Ok : m_cause; }
    // The reason; empty when ok().
    const QString& error() const { return m_error; }

    // The value; only when ok().
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }

private:
    Result() = default;
    std::optional<T> m_value;
    Cause m_cause = Cause::Failed;
    QString m_error;
};

}  // namespace korvel
