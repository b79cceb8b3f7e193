/*
 * Sums a page's bytes at its first use and compares them later, so that a change in the mapping
 * shows. begin() and reset() open a read numbered m_read; touch() and sumOf() send a page's first
 * use to firstUse(), which appends its address and sum to m_used and notes the slot in m_pages.
 * The unchanged() overloads sum the same addresses again, so the mapping must still stand when
 * they run.
 */
#include "jetreader/pagecheck.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvel::db {

namespace {

constexpr int kPageBytes = 4096;

// Fletcher's sums over eight lanes of the page's 32-bit words (word i in
// lane i % 8), added in 64 bits so that nothing wraps: the first sum of a
// lane is the sum of its words, which any one change changes; the second
// weighs each word by its place, so that words that trade places, or two
// changes that cancel in the first, change it. Additions only, two or four
// lanes to a vector register; every path gives the same sums.
constexpr int kLanes = 8;

// A lane gets 128 words, one per 32-byte step, so its first sum stays below 2^39 and its second
// below 2^46.
void laneSumsPortable(const unsigned char* bytes, std::uint64_t* first, std::uint64_t* second) {
    for (int at = 0; at < kPageBytes; at += 4 * kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            std::uint32_t word;
            std::memcpy(&word, bytes + at + 4 * l, 4);
            first[l] += word;
            // Adding the running sum after each word counts a lane's first word 128 times and its
            // last once: 5 then 7, with zeros after, gives 1529, while 7 then 5 gives 1531.
            second[l] += first[l];
        }
    }
}

#if defined(__x86_64__)
void laneSumsSse2(const unsigned char* bytes, std::uint64_t* first, std::uint64_t* second) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a[4] = {}, b[4] = {};  // lanes 0-1, 2-3, 4-5, 6-7
    for (int at = 0; at < kPageBytes; at += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16));
        // Interleaving with zero widens each 32-bit word to 64 bits and keeps the lane order,
        // which storing at first + 2 * v relies on.
        const __m128i words[4] = {_mm_unpacklo_epi32(lo, zero), _mm_unpackhi_epi32(lo, zero),
                                  _mm_unpacklo_epi32(hi, zero), _mm_unpackhi_epi32(hi, zero)};
        for (int v = 0; v < 4; ++v) {
            a[v] = _mm_add_epi64(a[v], words[v]);
            b[v] = _mm_add_epi64(b[v], a[v]);
        }
    }
    for (int v = 0; v < 4; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 2 * v), a[v]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 2 * v), b[v]);
    }
}

// The attribute allows AVX2 instructions in this function alone, so the rest builds for any
// x86-64; it may be called only where the CPU has them.
__attribute__((target("avx2"))) void laneSumsAvx2(const unsigned char* bytes, std::uint64_t* first,
                                                  std::uint64_t* second) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, b0 = a0, b1 = a0;  // lanes 0-3, 4-7
    for (int at = 0; at < kPageBytes; at += 32) {
        a0 = _mm256_add_epi64(
            a0,
            _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at))));
        a1 = _mm256_add_epi64(a1, _mm256_cvtepu32_epi64(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i*>(bytes + at + 16))));
        b0 = _mm256_add_epi64(b0, a0);
        b1 = _mm256_add_epi64(b1, a1);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), a0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + 4), a1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second), b0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + 4), b1);
}
#endif

using LaneSums = void (*)(const unsigned char*, std::uint64_t*, std::uint64_t*);

LaneSums laneSums(PageCheck::Path path) {
#if defined(__x86_64__)
    if (path == PageCheck::Path::Avx2) return laneSumsAvx2;
    if (path == PageCheck::Path::Sse2) return laneSumsSse2;
#endif
    (void)path;
    return laneSumsPortable;
}

LaneSums fastestLaneSums() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return laneSumsAvx2;
    // SSE2 belongs to every x86-64 CPU, so it needs no test.
    return laneSumsSse2;
#else
    return laneSumsPortable;
#endif
}

// The multiplier is odd, so multiplying modulo 2^64 loses no bits; it carries differences only
// upward, and the shift brings them down again.
std::uint64_t finish(const std::uint64_t* first, const std::uint64_t* second) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t out = 0;
    for (int l = 0; l < kLanes; ++l) {
        out = (out ^ first[l]) * k;
        out = (out ^ second[l]) * k;
        out ^= out >> 31;
    }
    return out;
}

}  // namespace

std::uint64_t PageCheck::sum(const unsigned char* bytes) {
    static const LaneSums sums = fastestLaneSums();
    // The portable loop adds onto these arrays while the vector ones overwrite them, so they must
    // start at zero for the paths to agree.
    std::uint64_t first[kLanes] = {}, second[kLanes] = {};
    sums(bytes, first, second);
    return finish(first, second);
}

bool PageCheck::cpuRuns(Path path) {
#if defined(__x86_64__)
    return path != Path::Avx2 || __builtin_cpu_supports("avx2");
#else
    return path == Path::Portable;
#endif
}

// The CPU is not tested here: ask cpuRuns(path) first.
std::uint64_t PageCheck::sum(Path path, const unsigned char* bytes) {
    std::uint64_t first[kLanes] = {}, second[kLanes] = {};
    laneSums(path)(bytes, first, second);
    return finish(first, second);
}

void PageCheck::reset(std::uint32_t pageCount) {
    m_pages.assign(pageCount, PageUse{});
    // Fresh entries hold read 0, so counting starts at 1; from 0 every page would look used
    // already and go unsummed.
    m_read = 1;
    m_used.clear();
}

void PageCheck::begin() {
    m_used.clear();
    // Raising the number makes all older entries stale at once, without a pass over m_pages.
    if (++m_read == 0) {  // wrapped: no page may look used by this read
        std::fill(m_pages.begin(), m_pages.end(), PageUse{});
        m_read = 1;
    }
}

void PageCheck::firstUse(std::uint32_t n, const unsigned char* bytes) {
    // The size before the push is the index the new entry gets.
    m_pages[n] = {m_read, std::uint32_t(m_used.size())};
    m_used.push_back({bytes, n, sum(bytes)});
}

std::uint64_t PageCheck::sumOf(std::uint32_t n, const unsigned char* bytes) {
    // A page outside the table has no slot: it is summed afresh on each call and stays out of the
    // later check.
    if (n >= m_pages.size()) return sum(bytes);
    touch(n, bytes);
    return m_used[m_pages[n].slot].sum;
}

std::vector<PageCheck::PageSum> PageCheck::usedFrom(std::size_t first) const {
    if (first >= m_used.size()) return {};
    return std::vector<PageSum>(m_used.begin() + std::ptrdiff_t(first), m_used.end());
}

bool PageCheck::unchanged(std::uint32_t* page) const {
    return unchanged(m_used, page);
}

bool PageCheck::unchanged(std::uint32_t* page, std::size_t slice,
                          const std::function<void()>& between) const {
    for (std::size_t i = 0; i < m_used.size(); ++i) {
        const PageSum& u = m_used[i];
        if (sum(u.bytes) != u.sum) {
            if (page) *page = u.page;
            return false;
        }
        // With slice 4 and 10 pages, between runs after the 4th and the 8th, not after the last
        // two.
        if (slice > 0 && between && (i + 1) % slice == 0) between();
    }
    return true;
}

bool PageCheck::unchanged(const std::vector<PageSum>& pages, std::uint32_t* page) {
    for (const PageSum& u : pages) {
        if (sum(u.bytes) != u.sum) {
            if (page) *page = u.page;
            return false;
        }
    }
    return true;
}

}  // namespace korvel::db
