#pragma once

// What a request scope knows of its reads so far, for the queries run under
// it (basequery.cpp). Internal to the db module.

#include "base/environment.h"
#include "db/openbase.h"
#include "db/readdeadline.h"
#include "db/requestscope.h"

#include <QVarLengthArray>

namespace korvel::db {

struct RequestScope::State {
    // Its reads' waits for the helpers, all attempts together, end here.
    ReadDeadlineScope deadline{env().ReadTimeoutMs};
    int attempt = 1;
    int attempts = 1;  // kAttempts inside run()
    // The state each base's first query saw (a request reads one or two).
    struct Seen {
        const OpenBase* base;
        FileStamp stamp;
    };
    QVarLengthArray<Seen, 4> seen;
    const FileStamp* seenStamp(const OpenBase& base) const {
        for (const Seen& s : seen)
            if (s.base == &base) return &s.stamp;
        return nullptr;
    }
    void remember(const OpenBase& base) {
        for (Seen& s : seen)
            if (s.base == &base) {
                s.stamp = base.stamp();
                return;
            }
        seen.append({&base, base.stamp()});
    }
    qint64 bytes = 0;  // the rows of its queries
};

// The innermost open scope; null outside every scope.
RequestScope::State* innermostRequest();

// A change between two queries of one request scope, inside its run():
// caught there, which runs the request again. Never leaves the db layer.
struct RunRequestAgain {};

}  // namespace korvel::db
