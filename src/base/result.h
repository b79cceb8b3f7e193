#pragma once

// The outcome of an operation at a seam that carries no system number (the
// header reader, the table reader's whole-file read): a value, or why there is
// none, in words. Such a seam never throws a Failure (base/failure.h) and
// never logs on its own: the caller decides what the reason becomes.
//
//     Result<JetHeader> header = readJetHeader(path);
//     if (!header) return fail(header.error());
//     use(header->pageSize);

#include <QString>

#include <optional>
#include <utility>

namespace korvel {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    // No value, for the reason given (never empty: an empty reason is "failed").
    static Result failure(QString why) {
        Result r;
        r.m_error = why.isEmpty() ? QStringLiteral("failed") : std::move(why);
        return r;
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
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
    QString m_error;
};

}  // namespace korvel
