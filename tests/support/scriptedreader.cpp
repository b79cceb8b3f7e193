#include "support/scriptedreader.h"

#include "db/tablereaderfactory.h"
#include "jetreader/libmdbreader.h"

#include <memory>

namespace korvel::test {

namespace {

class ScriptedReader : public db::TableReader {
public:
    explicit ScriptedReader(ReaderScript& script) : m_script(script) {}

    db::OpenResult open(const QString& path) override { return m_inner.open(path); }
    db::ReadResult readSchema(const QString& name) override { return m_inner.readSchema(name); }
    db::ReadResult readRows(const QString& name, const db::RowRequest& request) override {
        m_script.reads.append(name);
        db::ReadResult result = m_inner.readRows(name, request);
        if (m_script.afterRead) m_script.afterRead(name, result);
        m_script.takeAnswer(name, &result);
        return result;
    }
    void close() override { m_inner.close(); }

private:
    ReaderScript& m_script;
    db::LibmdbReader m_inner;
};

}  // namespace

void ReaderScript::answer(const QString& table, db::ReadResult::Status status, int times,
                          const QString& error) {
    m_answers.append({table, status, times, error});
}

bool ReaderScript::takeAnswer(const QString& table, db::ReadResult* result) {
    for (qsizetype i = 0; i < m_answers.size(); ++i) {
        Answer& a = m_answers[i];
        if (a.table.compare(table, Qt::CaseInsensitive) != 0) continue;
        *result = db::ReadResult{};
        result->status = a.status;
        result->error = a.error;
        if (a.times > 0 && --a.times == 0) m_answers.removeAt(i);
        return true;
    }
    return false;
}

ScopedReaderScript::ScopedReaderScript() {
    db::setTableReaderFactory([this] { return std::make_unique<ScriptedReader>(m_script); });
}

ScopedReaderScript::~ScopedReaderScript() {
    db::setTableReaderFactory({});
}

}  // namespace korvel::test
