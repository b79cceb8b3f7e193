#include "jetreader/readguard.h"

namespace korvel::db {

namespace {

// A read that goes through more of the mapped file than this many pages
// gives back those it has read.
constexpr std::uint64_t kMappedPagesKept = 8192;  // 32 MB

}  // namespace

void boundMappedPages(LibmdbReader::Handle& h) {
    if (h.pages.pageChanges() - h.releasedAt < kMappedPagesKept) return;
    h.pages.release();
    h.releasedAt = h.pages.pageChanges();
}

bool startRead(LibmdbReader::Handle& h, Refusal* why) {
    h.check.begin();
    if (stampOf(h.encodedPath) == h.opened) return true;
    *why = {ReadCause::Changed, QStringLiteral("файл изменён после открытия")};
    return false;
}

bool endedUnchanged(LibmdbReader::Handle& h, const std::function<void()>& hook, ReadCause* status,
                    QString* error) {
    if (hook) hook();
    std::uint32_t page = 0;
    const bool pagesKept = h.check.unchanged(&page, kMappedPagesKept, [&] { h.pages.release(); });
    if (pagesKept && stampOf(h.encodedPath) == h.opened) return true;
    *status = ReadCause::Changed;
    *error = pagesKept ? QStringLiteral("файл изменён во время чтения")
                       : QStringLiteral("файл изменён во время чтения (страница %1)").arg(page);
    h.states.clear();
    return false;
}

}  // namespace korvel::db
