// Pcap capture files: reading and writing.
#include "Capture.h"

namespace {

// Turns pcap bytes into records and back, and holds the whole-file read and write that this needs.
// Parsing looks at the magic word first, because it settles the byte order and the time unit of
// the fields after it, then walks the records one by one. Each record's length is checked before
// its bytes are copied. Failures come back as false, and ReadCapture puts the path in front of the
// parser's message.
constexpr DWORD kMagicMicro = 0xA1B2C3D4;
constexpr DWORD kMagicNano = 0xA1B23C4D;
constexpr size_t kFileHeadSize = 24;
constexpr size_t kRecordHeadSize = 16;
// Larger than any frame a capture tool writes; a bigger length means a damaged file.
constexpr DWORD kMaxRecordSize = 262144;

// Reverses the four bytes: 0xA1B2C3D4 becomes 0xD4C3B2A1.
DWORD Swap(DWORD v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// The caller makes sure that four bytes exist at the offset. The bytes are widened before
// shifting, so the top one cannot run into an int's sign bit.
DWORD ReadWord(const std::vector<BYTE>& data, size_t at, bool swapped)
{
    const DWORD v = static_cast<DWORD>(data[at]) | static_cast<DWORD>(data[at + 1]) << 8
                    | static_cast<DWORD>(data[at + 2]) << 16 | static_cast<DWORD>(data[at + 3]) << 24;
    return swapped ? Swap(v) : v;
}

void PutWord(std::vector<BYTE>& out, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutHalf(std::vector<BYTE>& out, WORD v)
{
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}

} // namespace

bool IsRawIpLinkType(DWORD linkType)
{
    return linkType == 101 || linkType == 12 || linkType == 14 || linkType == 228;
}

bool IsReplayableLink(DWORD linkType)
{
    return linkType == kLinkTypeEthernet || IsRawIpLinkType(linkType);
}

bool ParseCapture(const std::vector<BYTE>& data, Capture& capture, std::wstring& error)
{
    if (data.size() < kFileHeadSize) {
        error = L"not a pcap capture (too short)";
        return false;
    }
    const DWORD magic = ReadWord(data, 0, false);
    // The magic is read as little-endian. A big-endian file starts with the bytes A1 B2 C3 D4,
    // which read as 0xD4C3B2A1, the swapped form, so its other words need swapping too.
    const bool swapped = magic == Swap(kMagicMicro) || magic == Swap(kMagicNano);
    const DWORD ownMagic = swapped ? Swap(magic) : magic;
    if (ownMagic != kMagicMicro && ownMagic != kMagicNano) {
        error = L"not a pcap capture (pcapng and other formats are not read)";
        return false;
    }
    const bool nano = ownMagic == kMagicNano;
    capture.snapLength = ReadWord(data, 16, swapped);
    // The link type is in the low 16 bits; the rest is dropped so that comparisons with the plain
    // numbers work.
    capture.linkType = ReadWord(data, 20, swapped) & 0xFFFF;
    // A reused object loses its old records. After a failure further down it keeps those read up
    // to that point.
    capture.records.clear();
    for (size_t at = kFileHeadSize; at < data.size();) {
        if (data.size() - at < kRecordHeadSize) {
            error = L"the capture ends inside a record head";
            return false;
        }
        CaptureRecord record;
        record.seconds = ReadWord(data, at, swapped);
        record.microseconds = ReadWord(data, at + 4, swapped);
        // Nanoseconds are cut, not rounded: 1999 becomes 1.
        if (nano)
            record.microseconds /= 1000;
        const DWORD length = ReadWord(data, at + 8, swapped);
        record.originalLength = ReadWord(data, at + 12, swapped);
        at += kRecordHeadSize;
        // The offset is already past the head and no further than the end, so the subtraction
        // cannot wrap. In a 100-byte file the first record's bytes start at 40, so a length of 61
        // is refused. A snapshot length of 0 sets no limit.
        if (length > kMaxRecordSize || (capture.snapLength && length > capture.snapLength)
            || length > data.size() - at) {
            error = L"a record's length does not fit the capture";
            return false;
        }
        record.bytes.assign(data.begin() + at, data.begin() + at + length);
        capture.records.push_back(std::move(record));
        at += length;
    }
    return true;
}

bool ReadCapture(const std::wstring& path, Capture& capture, std::wstring& error)
{
    std::vector<BYTE> data;
    if (!ReadWholeFile(path, data)) {
        error = L"cannot read " + path;
        return false;
    }
    if (!ParseCapture(data, capture, error)) {
        error = path + L": " + error;
        return false;
    }
    return true;
}

std::vector<BYTE> EncodeCapture(const Capture& capture)
{
    std::vector<BYTE> out;
    PutWord(out, kMagicMicro);
    // Format version 2.4.
    PutHalf(out, 2);
    PutHalf(out, 4);
    PutWord(out, 0); // time zone: the record times are the device's local clock
    PutWord(out, 0);
    PutWord(out, capture.snapLength);
    PutWord(out, capture.linkType);
    for (const CaptureRecord& r : capture.records) {
        PutWord(out, r.seconds);
        PutWord(out, r.microseconds);
        PutWord(out, static_cast<DWORD>(r.bytes.size()));
        // An original length of 0 counts as not set, and the frame is then written as uncut.
        PutWord(out, r.originalLength ? r.originalLength : static_cast<DWORD>(r.bytes.size()));
        out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    }
    return out;
}

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& data)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    data.clear();
    BYTE buffer[65536];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file; a failed read ends the loop with ok
    // false.
    while ((ok = ReadFile(f, buffer, sizeof buffer, &got, nullptr) != FALSE) && got)
        data.insert(data.end(), buffer, buffer + got);
    CloseHandle(f);
    return ok;
}

bool WriteWholeFile(const std::wstring& path, const std::vector<BYTE>& data)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // CREATE_ALWAYS has already emptied or made the file, so empty data needs no write. A short
    // write counts as a failure.
    const bool ok = data.empty()
                    || (WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)
                        && written == data.size());
    CloseHandle(f);
    return ok;
}
