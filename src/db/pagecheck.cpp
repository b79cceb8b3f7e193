#include "db/pagecheck.h"

#include <algorithm>
#include <cstring>

namespace korvel::db {

namespace {

constexpr int kPageBytes = 4096;

inline std::uint64_t rotl(std::uint64_t v, int s) {
    return (v << s) | (v >> (64 - s));
}

}  // namespace

std::uint64_t PageCheck::sum(const unsigned char* bytes) {
    // Four independent lanes, so that the multiplications overlap; each step
    // (xor a word, multiply by an odd constant, rotate) is one to one in the
    // lane's state and in the word, so a page that differs in one word gives
    // another sum. About a tenth of a microsecond a page.
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t k2 = 0xC2B2AE3D27D4EB4Full;
    std::uint64_t lane[4] = {k1, k2, ~k1, ~k2};
    for (int at = 0; at < kPageBytes; at += 32) {
        for (int i = 0; i < 4; ++i) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at + 8 * i, 8);
            lane[i] = rotl((lane[i] ^ word) * k1, 31);
        }
    }
    std::uint64_t out = 0;
    for (int i = 0; i < 4; ++i) out = (out ^ rotl(lane[i], 17 * i)) * k2;
    return out ^ (out >> 29);
}

void PageCheck::reset(std::uint32_t pageCount) {
    m_usedIn.assign(pageCount, 0);
    m_read = 1;
    m_used.clear();
}

void PageCheck::begin() {
    m_used.clear();
    if (++m_read == 0) {  // wrapped: no page may look used by this read
        std::fill(m_usedIn.begin(), m_usedIn.end(), 0);
        m_read = 1;
    }
}

void PageCheck::firstUse(std::uint32_t n, const unsigned char* bytes) {
    m_usedIn[n] = m_read;
    m_used.push_back({bytes, n, sum(bytes)});
}

bool PageCheck::unchanged(std::uint32_t* page) const {
    for (const Used& u : m_used) {
        if (sum(u.bytes) != u.sum) {
            if (page) *page = u.page;
            return false;
        }
    }
    return true;
}

}  // namespace korvel::db
