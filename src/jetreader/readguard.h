#pragma once

// Every read of LibmdbReader checks that the file stayed as it was: its
// stamp before and after the read, and every page the read used (page
// reader only) against its checksum at first use, once the answer is
// complete. A read through a large table gives back the mapped pages it has
// used as it goes.

#include "jetreader/readerstate.h"

#include <functional>

namespace korvel::db {

// The start of a read: no page used yet, and the file still the one opened.
// False, with *why Changed, when it is not.
bool startRead(LibmdbReader::Handle& h, Refusal* why);

// The end of a read, once its answer is complete (hook called first):
// Changed when the file's stamp or a page the read used is not what it was.
// The definitions and indexes made from the file's pages are then read
// again on the next use.
bool endedUnchanged(LibmdbReader::Handle& h, const std::function<void()>& hook, ReadCause* status,
                    QString* error);

// Gives back the mapped pages once the read has gone through many of them
// (they stay in the page cache), so that the helper's resident memory stays
// bounded whatever the table's size.
void boundMappedPages(LibmdbReader::Handle& h);

}  // namespace korvel::db
