// Reading pcap captures.
#include "PcapFile.h"

namespace {

constexpr DWORD kMagicMicro = 0xA1B2C3D4;
constexpr DWORD kMagicNano = 0xA1B23C4D;
constexpr size_t kFileHead = 24;
constexpr size_t kRecordHead = 16;
// Bounds a record even when the capture gives a snapshot length of 0.
constexpr DWORD kMaxRecord = 262144;

DWORD Swap(DWORD v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Builds the value from single bytes, lowest first, so neither alignment nor the host's byte order
// matters. The caller makes sure that four bytes exist at the offset.
DWORD ReadWord(const std::vector<BYTE>& data, size_t at, bool swapped)
{
    const DWORD v = static_cast<DWORD>(data[at]) | static_cast<DWORD>(data[at + 1]) << 8
                    | static_cast<DWORD>(data[at + 2]) << 16 | static_cast<DWORD>(data[at + 3]) << 24;
    return swapped ? Swap(v) : v;
}

bool ReadAll(const std::wstring& path, std::vector<BYTE>& data)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    BYTE buffer[65536];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so the count has to be tested too.
    while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got)
        data.insert(data.end(), buffer, buffer + got);
    CloseHandle(f);
    return true;
}

} // namespace

bool IsRawIpLink(DWORD linkType)
{
    return linkType == 101 || linkType == 12 || linkType == 14 || linkType == 228;
}

bool ReadPcapFile(const std::wstring& path, PcapCapture& capture, std::wstring& error)
{
    std::vector<BYTE> data;
    if (!ReadAll(path, data)) {
        error = L"cannot read " + path;
        return false;
    }
    if (data.size() < kFileHead) {
        error = L"not a pcap capture: " + path;
        return false;
    }
    // Read unswapped first, because the magic itself tells the order: file bytes D4 C3 B2 A1 give
    // 0xA1B2C3D4 and need no swap, while A1 B2 C3 D4 give 0xD4C3B2A1, which matches the swapped
    // constant.
    const DWORD magic = ReadWord(data, 0, false);
    bool swapped = false;
    if (magic == Swap(kMagicMicro) || magic == Swap(kMagicNano))
        swapped = true;
    else if (magic != kMagicMicro && magic != kMagicNano) {
        error = L"not a pcap capture: " + path;
        return false;
    }
    const DWORD snapLength = ReadWord(data, 16, swapped);
    // The link type is in the low 16 bits; the upper bits of the word carry other data.
    capture.linkType = ReadWord(data, 20, swapped) & 0xFFFF;
    capture.frames.clear();
    for (size_t at = kFileHead; at < data.size();) {
        if (data.size() - at < kRecordHead) {
            error = L"the capture ends inside a record head";
            return false;
        }
        // The captured length follows the two time stamp words; the original length after it is
        // not used.
        const DWORD length = ReadWord(data, at + 8, swapped);
        at += kRecordHead;
        // Comparing with the bytes left avoids an overflowing at + length, and at cannot be past
        // the end after the check above. In a file of 100 bytes the first record's data starts at
        // 40, so a length of 61 is refused.
        if (length > kMaxRecord || (snapLength && length > snapLength) || length > data.size() - at) {
            error = L"a record's length does not fit the capture";
            return false;
        }
        capture.frames.emplace_back(data.begin() + at, data.begin() + at + length);
        at += length;
    }
    return true;
}
