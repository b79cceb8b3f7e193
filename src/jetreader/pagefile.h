#pragma once

// A Jet 4 file mapped for reading, its pages given as libmdb reads them.

#include "jetreader/pagecheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::db {

class PageFile {
public:
    static constexpr int kPageSize = 4096;

    PageFile() = default;
    ~PageFile();
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    // Maps path; false with *why when it cannot.
    bool open(const QString& path, QString* why);
    void close();
    bool isOpen() const { return m_data != nullptr; }

    // Page n as libmdb reads it, or null when libmdb cannot read it. libmdb
    // reads every page that starts at or before the end of the file: the
    // last one, cut short or starting right at the end, with zeros where the
    // file ends. A page given is used by the read under way: the check set
    // with watch() sums it, the tail page included (a copy taken at open: a
    // write there since shows only where it changed the file's stamp).
    const unsigned char* page(std::uint32_t n) const {
        const unsigned char* bytes = n < m_pages    ? m_data + std::size_t(n) * kPageSize
                                     : n == m_pages ? m_tail
                                                    : nullptr;
        if (bytes && m_check) m_check->touch(n, bytes);
        if (n != m_lastGiven) {
            m_lastGiven = n;
            ++m_pageChanges;
        }
        return bytes;
    }
    std::uint32_t pageCount() const { return m_pages; }
    // How often page() has given another page than the one before: how far
    // a read has gone through the mapping, roughly, since it was opened.
    std::uint64_t pageChanges() const { return m_pageChanges; }
    // Unmaps the pages read so far from this process (they stay in the
    // system's page cache and map again on their next use, unchanged: the
    // mapping is shared and read-only). A scan of a large file would else
    // keep all of it resident here.
    void release() const;
    // Every page given from now on is touched on check (null: none); the
    // check must outlive its use here and be reset for pageCount() + 1 pages,
    // so that it sums the tail page too.
    void watch(PageCheck* check) { m_check = check; }

private:
    PageCheck* m_check = nullptr;
    const unsigned char* m_data = nullptr;
    std::size_t m_bytes = 0;
    std::uint32_t m_pages = 0;  // whole pages
    // The page after the whole ones, zero-filled past the file's end; null
    // while closed.
    const unsigned char* m_tail = nullptr;
    std::vector<unsigned char> m_tailBytes;
    mutable std::uint32_t m_lastGiven = 0xFFFFFFFFu;
    mutable std::uint64_t m_pageChanges = 0;
};

}  // namespace korvel::db
