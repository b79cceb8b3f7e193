#pragma once

#include <QString>

#include <exception>

namespace korvel {

// A failing step, as the system's routines raise it to their callers: a
// conversion that fails (13), a position outside its table (9), a division
// by zero (11), an overflow (6), a missing object (91), an engine error
// (its number). Routines that "pass failures to their callers" throw it;
// the recipe reader and the calculation catch it per step (recipes module).
class Failure : public std::exception {
public:
    Failure(int number, QString description)
        : m_number(number), m_description(std::move(description)), m_what(m_description.toUtf8()) {}
    int number() const { return m_number; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

    static Failure typeMismatch() { return Failure(13, QStringLiteral("Type mismatch")); }
    static Failure subscriptOutOfRange() {
        return Failure(9, QStringLiteral("Subscript out of range"));
    }
    static Failure divisionByZero() { return Failure(11, QStringLiteral("Division by zero")); }
    static Failure overflow() { return Failure(6, QStringLiteral("Overflow")); }
    static Failure objectNotSet() {
        return Failure(91, QStringLiteral("Object variable or With block variable not set"));
    }

private:
    int m_number;
    QString m_description;
    QByteArray m_what;
};

}  // namespace korvel
