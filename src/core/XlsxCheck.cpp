#include "core/XlsxCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <zlib.h>

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

bool seekTo(std::FILE *f, std::uint64_t offset)
{
#if defined(_WIN32)
    return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::uint64_t fileSize(std::FILE *f)
{
#if defined(_WIN32)
    if (_fseeki64(f, 0, SEEK_END) != 0)
        return 0;
    return static_cast<std::uint64_t>(_ftelli64(f));
#else
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(f);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
#endif
}

bool readAt(std::FILE *f, std::uint64_t offset, void *buffer, std::size_t size)
{
    return seekTo(f, offset) && std::fread(buffer, 1, size, f) == size;
}

std::uint32_t le16(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t le32(const unsigned char *p)
{
    return le16(p) | le16(p + 2) << 16;
}

std::uint64_t le64(const unsigned char *p)
{
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

struct Entry
{
    std::string name;
    unsigned method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
};

bool endsWith(const std::string &s, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Watches the inflated text of one part: its head (for the root element), its tail, and, in a
// worksheet, the number of the last row opened.
class PartWatcher
{
public:
    explicit PartWatcher(bool sheet) : m_sheet(sheet) {}

    void feed(const char *data, std::size_t size)
    {
        if (m_head.size() < kHead)
            m_head.append(data, std::min(size, kHead - m_head.size()));
        if (m_sheet) {
            std::string window = m_tail.substr(m_tail.size() > kCarry ? m_tail.size() - kCarry : 0);
            window.append(data, size);
            scanRows(window);
        }
        m_tail.append(data, size);
        if (m_tail.size() > kTail)
            m_tail.erase(0, m_tail.size() - kTail);
    }

    // The part ends with the closing tag of its root element.
    bool complete() const
    {
        std::size_t pos = 0;
        for (;;) {
            pos = m_head.find('<', pos);
            if (pos == std::string::npos || pos + 1 >= m_head.size())
                return false;
            const char next = m_head[pos + 1];
            if (next != '?' && next != '!')
                break;
            ++pos;
        }
        std::size_t end = pos + 1;
        while (end < m_head.size() && m_head[end] != '>' && m_head[end] != ' ' && m_head[end] != '/' &&
               m_head[end] != '\t' && m_head[end] != '\r' && m_head[end] != '\n')
            ++end;
        const std::string closing = "</" + m_head.substr(pos + 1, end - pos - 1) + ">";
        std::size_t last = m_tail.size();
        while (last > 0 && static_cast<unsigned char>(m_tail[last - 1]) <= 0x20)
            --last;
        return last >= closing.size() && m_tail.compare(last - closing.size(), closing.size(), closing) == 0;
    }

    std::uint64_t lastRow() const { return m_lastRow; }

private:
    void scanRows(const std::string &window)
    {
        static constexpr std::string_view kRow = "<row r=\"";
        std::size_t pos = 0;
        while ((pos = window.find(kRow, pos)) != std::string::npos) {
            std::size_t p = pos + kRow.size();
            std::uint64_t value = 0;
            std::size_t digits = 0;
            while (p < window.size() && window[p] >= '0' && window[p] <= '9' && digits < 12) {
                value = value * 10 + std::uint64_t(window[p] - '0');
                ++p;
                ++digits;
            }
            if (digits > 0 && p < window.size() && window[p] == '"' && value >= m_lastRow)
                m_lastRow = value;
            pos += kRow.size();
        }
    }

    static constexpr std::size_t kHead = 1024;
    static constexpr std::size_t kTail = 256;
    static constexpr std::size_t kCarry = 32;
    bool m_sheet;
    std::string m_head;
    std::string m_tail;
    std::uint64_t m_lastRow = 0;
};

// Inflates one entry, checking its size and CRC; feeds the text to the watcher.
bool checkEntry(std::FILE *f, const Entry &e, PartWatcher &watcher)
{
    unsigned char local[30];
    if (!readAt(f, e.localOffset, local, sizeof local) || le32(local) != 0x04034b50)
        return false;
    const std::uint64_t dataAt = e.localOffset + 30 + le16(local + 26) + le16(local + 28);
    if (!seekTo(f, dataAt))
        return false;

    constexpr std::size_t kChunk = 1 << 16;
    std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[kChunk]);
    std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[kChunk]);
    if (!in || !out)
        return false;
    std::uint64_t remaining = e.compressed;
    std::uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);

    if (e.method == 0) {
        while (remaining > 0) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(remaining, kChunk));
            if (std::fread(in.get(), 1, n, f) != n)
                return false;
            crc = crc32(crc, in.get(), uInt(n));
            watcher.feed(reinterpret_cast<const char *>(in.get()), n);
            produced += n;
            remaining -= n;
        }
        return produced == e.size && crc == e.crc;
    }
    if (e.method != 8)
        return false;

    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (remaining == 0)
                break;
            const std::size_t n = std::size_t(std::min<std::uint64_t>(remaining, kChunk));
            if (std::fread(in.get(), 1, n, f) != n)
                break;
            remaining -= n;
            z.next_in = in.get();
            z.avail_in = uInt(n);
        }
        z.next_out = out.get();
        z.avail_out = uInt(kChunk);
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const std::size_t n = kChunk - z.avail_out;
        crc = crc32(crc, out.get(), uInt(n));
        watcher.feed(reinterpret_cast<const char *>(out.get()), n);
        produced += n;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && produced == e.size && crc == e.crc;
}

} // namespace

bool checkXlsxPackage(const std::string &Path, const std::vector<std::size_t> &SheetRows)
{
    FilePtr file(std::fopen(Path.c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    std::FILE *f = file.get();
    const std::uint64_t size = fileSize(f);
    if (size < 22)
        return false;

    // End of central directory: within the last 64 KiB + 22 bytes (the comment may precede it).
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, 65536 + 22);
    std::string tail(std::size_t(tailSize), '\0');
    if (!readAt(f, size - tailSize, tail.data(), tail.size()))
        return false;
    std::size_t eocd = std::string::npos;
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;)
        if (le32(reinterpret_cast<const unsigned char *>(tail.data() + i)) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos)
        return false;
    const auto *e = reinterpret_cast<const unsigned char *>(tail.data() + eocd);
    std::uint64_t entries = le16(e + 10);
    std::uint64_t cdSize = le32(e + 12);
    std::uint64_t cdOffset = le32(e + 16);
    if (entries == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) {
        // Zip64: the locator sits just before the classic record.
        const std::uint64_t eocdAt = size - tailSize + eocd;
        unsigned char locator[20];
        if (eocdAt < 20 || !readAt(f, eocdAt - 20, locator, sizeof locator) || le32(locator) != 0x07064b50)
            return false;
        unsigned char record[56];
        if (!readAt(f, le64(locator + 8), record, sizeof record) || le32(record) != 0x06064b50)
            return false;
        entries = le64(record + 32);
        cdSize = le64(record + 40);
        cdOffset = le64(record + 48);
    }
    if (cdOffset + cdSize > size || cdSize > (std::uint64_t(64) << 20))
        return false;

    std::string cd(std::size_t(cdSize), '\0');
    if (!readAt(f, cdOffset, cd.data(), cd.size()))
        return false;
    std::size_t sheetsSeen = 0;
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (pos + 46 > cd.size())
            return false;
        const auto *c = reinterpret_cast<const unsigned char *>(cd.data() + pos);
        if (le32(c) != 0x02014b50)
            return false;
        Entry entry;
        entry.method = le16(c + 10);
        entry.crc = le32(c + 16);
        entry.compressed = le32(c + 20);
        entry.size = le32(c + 24);
        const std::size_t nameLen = le16(c + 28);
        const std::size_t extraLen = le16(c + 30);
        const std::size_t commentLen = le16(c + 32);
        entry.localOffset = le32(c + 42);
        if (pos + 46 + nameLen + extraLen + commentLen > cd.size())
            return false;
        entry.name.assign(cd.data() + pos + 46, nameLen);
        // Zip64 extra field: the 64-bit values of the fields that hold all ones, in this order.
        const auto *x = c + 46 + nameLen;
        for (std::size_t k = 0; k + 4 <= extraLen;) {
            const std::uint32_t id = le16(x + k);
            const std::size_t len = le16(x + k + 2);
            if (id == 0x0001) {
                std::size_t at = k + 4;
                auto take = [&](std::uint64_t &field) {
                    if (field == 0xFFFFFFFFu && at + 8 <= k + 4 + len) {
                        field = le64(x + at);
                        at += 8;
                    }
                };
                take(entry.size);
                take(entry.compressed);
                take(entry.localOffset);
            }
            k += 4 + len;
        }
        pos += 46 + nameLen + extraLen + commentLen;

        const bool isXml = endsWith(entry.name, ".xml") || endsWith(entry.name, ".rels");
        const bool isSheet = entry.name.rfind("xl/worksheets/sheet", 0) == 0 && endsWith(entry.name, ".xml");
        PartWatcher watcher(isSheet);
        if (!checkEntry(f, entry, watcher))
            return false;
        if (isXml && !watcher.complete())
            return false;
        if (isSheet) {
            const std::string number = entry.name.substr(19, entry.name.size() - 19 - 4);
            const std::size_t index = std::size_t(std::strtoull(number.c_str(), nullptr, 10));
            if (index < 1 || index > SheetRows.size() || watcher.lastRow() != SheetRows[index - 1])
                return false;
            ++sheetsSeen;
        }
    }
    return sheetsSeen == SheetRows.size();
}
