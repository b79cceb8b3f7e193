/*
 * Lets GoogleTest show a ConnectResult as its outcome's name and connection number, and gives
 * tests short builders for the results they expect.
 */
#pragma once

// ConnectSet's results in the tests' expectations and failure messages.

#include "db/dbase.h"

#include <ostream>

namespace korvel {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in ConnectResult's own
// namespace, korvel, not in korvel::test.
inline void PrintTo(const ConnectResult& r, std::ostream* os) {
    switch (r.outcome) {
        case ConnectOutcome::Connected:
            *os << "Connected";
            break;
        case ConnectOutcome::Locked:
            *os << "Locked";
            break;
        case ConnectOutcome::NoSourceTable:
            *os << "NoSourceTable";
            break;
        case ConnectOutcome::NotOpened:
            *os << "NotOpened";
            break;
    }
    *os << " (connection " << r.connection << ')';
}

namespace test {

inline ConnectResult connectedAs(int connection) {
    return {ConnectOutcome::Connected, connection};
}
inline ConnectResult lockedAs(int connection) {
    return {ConnectOutcome::Locked, connection};
}
inline ConnectResult withoutSourceTableAs(int connection) {
    return {ConnectOutcome::NoSourceTable, connection};
}
// Expects connection number 0 along with the outcome.
inline const ConnectResult kNotOpened{ConnectOutcome::NotOpened, 0};

}  // namespace test

}  // namespace korvel
