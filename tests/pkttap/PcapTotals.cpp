// The tests' own capture reader.
#include "PcapTotals.h"
#include "TestSupport.h"
#include <cstring>

namespace {

// Computes the expected totals of a capture without using the driver. ReadRecords loads the file
// and splits it into frames; the two public readers decide the direction of each, by hardware
// address or by source IP, and Add books its bytes under the local port and in the grand total.
struct Record {
    std::vector<uint8_t> bytes;
};

// The caller must make sure four bytes exist at the offset. The bytes 3C 00 00 00 give 60 in
// little-endian order.
uint32_t Word(const std::vector<uint8_t>& d, size_t at, bool big)
{
    return big ? (uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3])
               : (uint32_t(d[at + 3]) << 24 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 1]) << 8 | d[at]);
}

bool ReadRecords(const std::wstring& path, std::vector<Record>& records)
{
    const std::vector<uint8_t> d = TestSupport::ReadFileBytes(path);
    if (d.size() < 24)
        return false;
    const bool big = d[0] == 0xA1;
    // Records follow the 24-byte file header, each with a 16-byte header whose third word is the
    // captured length.
    for (size_t at = 24; at + 16 <= d.size();) {
        const uint32_t length = Word(d, at + 8, big);
        at += 16;
        // Subtracting cannot wrap, since the loop condition keeps the offset within the file.
        if (length > d.size() - at)
            return false;
        records.push_back({std::vector<uint8_t>(d.begin() + at, d.begin() + at + length)});
        at += length;
    }
    return true;
}

DWORD PortOf(const uint8_t* ip, size_t length, bool sent)
{
    if (length < 20)
        return 0;
    // The low four bits count 32-bit words: 0x45 gives 20 bytes, so the ports start there.
    const size_t header = (ip[0] & 15u) * 4;
    if ((ip[9] != 6 && ip[9] != 17) || length < header + 4)
        return 0;
    return DWORD(ip[header + (sent ? 0 : 2)]) << 8 | ip[header + (sent ? 1 : 3)];
}

void Add(CaptureTotals& totals, bool sent, DWORD port, DWORD bytes)
{
    Totals& t = totals.byPort[port];
    (sent ? t.sent : t.received) += bytes;
    (sent ? totals.all.sent : totals.all.received) += bytes;
    ++totals.frames;
}

} // namespace

bool ReadEthernetCaptureTotals(const std::wstring& path, const MacAddress& mac, CaptureTotals& totals)
{
    std::vector<Record> records;
    if (!ReadRecords(path, records))
        return false;
    for (const Record& r : records) {
        if (r.bytes.size() < 14)
            continue;
        // An Ethernet header holds the destination first and the source at offset 6.
        const bool sent = memcmp(r.bytes.data() + 6, mac.b, 6) == 0;
        const bool received = memcmp(r.bytes.data(), mac.b, 6) == 0;
        if (!sent && !received)
            continue;
        const bool ipv4 = r.bytes[12] == 0x08 && r.bytes[13] == 0x00;
        Add(totals, sent, ipv4 ? PortOf(r.bytes.data() + 14, r.bytes.size() - 14, sent) : 0,
            static_cast<DWORD>(r.bytes.size()));
    }
    return true;
}

bool ReadRawCaptureTotals(const std::wstring& path, DWORD address, DWORD framing, CaptureTotals& totals)
{
    std::vector<Record> records;
    if (!ReadRecords(path, records))
        return false;
    for (const Record& r : records) {
        if (r.bytes.size() < 20)
            continue;
        const DWORD source = DWORD(r.bytes[12]) << 24 | DWORD(r.bytes[13]) << 16 | DWORD(r.bytes[14]) << 8 | r.bytes[15];
        const bool sent = source == address;
        Add(totals, sent, PortOf(r.bytes.data(), r.bytes.size(), sent), static_cast<DWORD>(r.bytes.size()) + framing);
    }
    return true;
}
