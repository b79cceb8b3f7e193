#pragma once

// The engine's and the runtime's errors, and where they travel.
//
// A Failure is a step of the system's routines that cannot complete: a
// conversion that fails, a position outside its collection, a table the base
// lacks. It carries the system's error number and text, which reach the log,
// the operator's boxes and the wire unchanged, so each one is built only here,
// by its named constructor, and compared by name (f.is(Error::TableNotFound)).
//
// Thrown: by the routines that "pass failures to their callers" (numbers,
// collections, cells, the db layer's cursor and queries, the dish fields).
// Never for a fault of ours (a broken invariant, memory): that is a standard
// exception and is not caught on the way. Seams that carry no system number
// (the header reader, the table reader's whole-file read) return a Result
// (base/result.h) instead.
//
// Caught, and only there:
// - by a StepRunner (base/steprunner.h), the one way a failing step is
//   skipped: the recipe reader, the composition, the console, the cursor and
//   start-up;
// - where the db layer answers an engine error in the system's own words
//   (rsQuery, rsCount, flGet, ConnectSet, Set_Str) and where the inspector
//   turns one into an error field;
// - at an event's entry point (the dispatcher, a console slot, a web
//   handler), which logs what escaped and lets the event loop go on
//   (base/entrypoint.h); there a blanket catch also logs any other fault as
//   ours.

#include <QString>

#include <exception>

namespace korvel {

// Each error by the number the system gives it.
enum class Error : int {
    InvalidArgument = 5,
    Overflow = 6,
    SubscriptOutOfRange = 9,
    DivisionByZero = 11,
    TypeMismatch = 13,
    ObjectNotSet = 91,
    DuplicateKey = 457,
    NoCurrentRecord = 3021,
    FileNotFound = 3024,
    TooFewParameters = 3061,  // Jet's error for a count or a name it cannot bind
    SyntaxError = 3075,
    TableNotFound = 3078,
    InvalidStatement = 3129,
    ItemNotFound = 3265,
    UnrecognizedFormat = 3343,
    CriteriaTypeMismatch = 3464,
};

class Failure : public std::exception {
public:
    // What a failure of the same number may stand for, where who checks a
    // base must tell them apart (the number and text stay the system's).
    enum class Cause {
        Plain,
        ZeroByZero,  // 0 / 0, which the runtime reports as Overflow
    };

    Error error() const { return m_error; }
    Cause cause() const { return m_cause; }
    bool is(Error error) const { return m_error == error; }
    // The system's number, as logs and replies show it.
    int number() const { return static_cast<int>(m_error); }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

    // The runtime's errors, in its words.
    static Failure invalidArgument() {
        return {Error::InvalidArgument, QStringLiteral("Invalid procedure call or argument")};
    }
    static Failure overflow() { return {Error::Overflow, QStringLiteral("Overflow")}; }
    // 0 / 0: the runtime's Overflow.
    static Failure zeroByZero() {
        Failure f = overflow();
        f.m_cause = Cause::ZeroByZero;
        return f;
    }
    static Failure subscriptOutOfRange() {
        return {Error::SubscriptOutOfRange, QStringLiteral("Subscript out of range")};
    }
    static Failure divisionByZero() {
        return {Error::DivisionByZero, QStringLiteral("Division by zero")};
    }
    static Failure typeMismatch() { return {Error::TypeMismatch, QStringLiteral("Type mismatch")}; }
    static Failure objectNotSet() {
        return {Error::ObjectNotSet,
                QStringLiteral("Object variable or With block variable not set")};
    }
    // A collection's Add with a key it holds already.
    static Failure duplicateKey() {
        return {Error::DuplicateKey,
                QStringLiteral("This key is already associated with an element of this "
                               "collection")};
    }

    // The engine's errors: Jet's numbers, the db layer's words.
    static Failure noCurrentRecord() {
        return {Error::NoCurrentRecord, QStringLiteral("Нет текущей записи.")};
    }
    static Failure fileNotFound(const QString& path) {
        return {Error::FileNotFound, QStringLiteral("Не удается найти файл '%1'.").arg(path)};
    }
    // A query whose ? placeholders and bound values differ in number.
    static Failure parameterCount(int inQuery, qsizetype given, const QString& sql) {
        return {Error::TooFewParameters,
                QStringLiteral("Число параметров не совпадает: в запросе %1, передано %2 (%3)")
                    .arg(inQuery)
                    .arg(given)
                    .arg(sql)};
    }
    // A query naming a column its table lacks.
    static Failure columnNotFound(const QString& column, const QString& table) {
        return {Error::TooFewParameters,
                QStringLiteral("Столбец '%1' не найден в таблице '%2'").arg(column, table)};
    }
    static Failure syntaxError(const QString& sql, const QString& detail) {
        return {Error::SyntaxError,
                QStringLiteral("Синтаксическая ошибка в запросе (%1): %2").arg(detail, sql)};
    }
    static Failure tableNotFound(const QString& name) {
        return {Error::TableNotFound,
                QStringLiteral("Не удается найти входную таблицу или запрос '%1'. Убедитесь, что "
                               "он существует и его имя введено без ошибок.")
                    .arg(name)};
    }
    // An SQL text that is no SELECT.
    static Failure notASelect(const QString& sql) {
        return {Error::InvalidStatement,
                QStringLiteral("Недопустимая инструкция SQL: ожидалась инструкция SELECT (%1)")
                    .arg(sql)};
    }
    // A column the current result does not have.
    static Failure itemNotFound(const QString& name) {
        return {Error::ItemNotFound,
                QStringLiteral("Элемент '%1' не найден в этой коллекции.").arg(name)};
    }
    // A base file that no longer opens as a Jet database.
    static Failure unrecognizedFormat(const QString& path, const QString& why) {
        return {Error::UnrecognizedFormat,
                QStringLiteral("Нераспознаваемый формат базы данных '%1': %2").arg(path, why)};
    }
    // A literal or a bound value that does not fit its column's kind.
    static Failure criteriaTypeMismatch(const QString& column) {
        return {Error::CriteriaTypeMismatch,
                QStringLiteral("Несоответствие типов данных в выражении условия отбора (столбец "
                               "'%1')")
                    .arg(column)};
    }

private:
    Failure(Error error, QString description)
        : m_error(error), m_description(std::move(description)), m_what(m_description.toUtf8()) {}

    Error m_error;
    Cause m_cause = Cause::Plain;
    QString m_description;
    QByteArray m_what;
};

}  // namespace korvel
