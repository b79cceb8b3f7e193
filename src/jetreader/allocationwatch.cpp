// The reader helper's allocation watch: malloc, calloc and realloc of the
// whole process (libmdb, glib, Qt, the C++ runtime) pass through here to the
// C library's allocator, and a request it refuses is told to the request loop
// (noteFailedAllocation), so that the helper's end can name the memory limit
// without anyone reading what it wrote. Linked into korvel-jetreader alone:
// a program that defines malloc takes it for every library it loads. A
// sanitizer build of addresses or threads brings its own allocator (and the
// helper runs without its memory limit under the first), so the watch is left
// out of it.
#include <cstddef>

namespace korvel::db {
void noteFailedAllocation();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    if (!p && size != 0) korvel::db::noteFailedAllocation();
    return p;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    void* p = __libc_calloc(count, size);
    if (!p && count != 0 && size != 0) korvel::db::noteFailedAllocation();
    return p;
}

// realloc(p, 0) frees p and may give null: no failure.
void* realloc(void* p, std::size_t size) noexcept {
    void* q = __libc_realloc(p, size);
    if (!q && size != 0) korvel::db::noteFailedAllocation();
    return q;
}
}

#endif
