#pragma once

// A table reader for tests that reads the real file (libmdb and the page
// reader, in this process) and answers as the test scripts it: a read of a
// table's rows that comes back Failed, Changed or OverBudget, and a hook run
// after each real read (to rewrite the file meanwhile, say). Installed as the
// db layer's reader factory for the lifetime of a ScopedReaderScript, so
// every base opened meanwhile reads through it.

#include "jetwire/tablereader.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace korvel::test {

class ReaderScript {
public:
    // The next `times` reads of the rows of table (compared without regard
    // to letter case) answer status, with error as its reason, instead of
    // their rows; times -1: every read. Scripted answers are used in the
    // order given.
    void answer(const QString& table, db::ReadResult::Status status, int times = -1,
                const QString& error = QStringLiteral("сбой, заданный тестом"));
    // Run after the real read of a table's rows, before the answer, which it
    // may change.
    std::function<void(const QString& table, db::ReadResult& result)> afterRead;
    // The tables whose rows were read, in order.
    QStringList reads;

    // For the reader: the scripted status of this read of table, if any.
    bool takeAnswer(const QString& table, db::ReadResult* result);

private:
    struct Answer {
        QString table;
        db::ReadResult::Status status;
        int times;
        QString error;
    };
    QList<Answer> m_answers;
};

class ScopedReaderScript {
public:
    ScopedReaderScript();
    ~ScopedReaderScript();
    ScopedReaderScript(const ScopedReaderScript&) = delete;
    ScopedReaderScript& operator=(const ScopedReaderScript&) = delete;

    ReaderScript& script() { return m_script; }

private:
    ReaderScript m_script;
};

}  // namespace korvel::test
