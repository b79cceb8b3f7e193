#pragma once

// Tells whether the pages a read used were written while it ran. The file is
// mapped shared, so another program's write in place (as Access writes: the
// same size, often within the same tick of the file's time stamp) shows in
// the pages at once, and a long read could give rows of two states of the
// file. Each page is checksummed the first time a read uses it and checked
// again once the read's answer is complete: a page written in between no
// longer gives its sum. (A page written and written back to the same bytes
// in between is not seen; neither is a write that began before the read and
// ends after it on pages the read did not use.)
//
// One read at a time; begin() starts the next.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvel::db {

class PageCheck {
public:
    // For a file of pageCount pages; forgets every page.
    void reset(std::uint32_t pageCount);
    // A new read: no page used yet.
    void begin();
    // Page n (at bytes) is used by the read: summed on its first use.
    void touch(std::uint32_t n, const unsigned char* bytes) {
        if (n < m_pages.size() && m_pages[n].read != m_read) firstUse(n, bytes);
    }
    // The sum page n (at bytes) gave on its first use by this read (touched
    // now if it was not yet).
    std::uint64_t sumOf(std::uint32_t n, const unsigned char* bytes);
    // Whether every page used since begin() still gives the sum it gave on
    // its first use; else *page names the first that does not.
    bool unchanged(std::uint32_t* page = nullptr) const;
    // The same, calling between after every slice pages it sums (to give
    // back the mapped pages as it goes).
    bool unchanged(std::uint32_t* page, std::size_t slice,
                   const std::function<void()>& between) const;
    // How many pages the read has used.
    std::size_t pagesUsed() const { return m_used.size(); }

    // A page as first used, with its sum then.
    struct PageSum {
        const unsigned char* bytes;
        std::uint32_t page;
        std::uint64_t sum;
    };
    // The pages this read used from its first-th on, for a check later
    // (what was built from them outlives the read).
    std::vector<PageSum> usedFrom(std::size_t first) const;
    // Whether each page still gives its sum.
    static bool unchanged(const std::vector<PageSum>& pages, std::uint32_t* page = nullptr);

    // The checksum of one page (4096 bytes): a 64-bit sum that any change of
    // one word changes, and nearly any exchange of words.
    static std::uint64_t sum(const unsigned char* bytes);
    // The ways sum adds (a lane at a time, SSE2, AVX2), with the same sums;
    // it takes the fastest the CPU runs. Tests run each.
    enum class Path { Portable, Sse2, Avx2 };
    static bool cpuRuns(Path path);
    static std::uint64_t sum(Path path, const unsigned char* bytes);

private:
    void firstUse(std::uint32_t n, const unsigned char* bytes);

    struct PageUse {
        std::uint32_t read = 0;  // the read that last used the page
        std::uint32_t slot = 0;  // where in m_used that read keeps it
    };
    std::vector<PageUse> m_pages;
    std::uint32_t m_read = 1;
    std::vector<PageSum> m_used;
};

}  // namespace korvel::db
