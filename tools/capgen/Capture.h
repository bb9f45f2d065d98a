// Pcap capture files with their record times: reading either byte order and resolution, and
// writing the one form the generator and the slicer produce (little-endian, microseconds).
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr DWORD kLinkTypeEthernet = 1;
inline constexpr DWORD kLinkTypeRawIp = 101;

// Ethernet, or one of the raw IPv4 link types the replay reads (101, 12, 14, 228).
bool IsReplayableLink(DWORD linkType);
bool IsRawIpLinkType(DWORD linkType);

struct CaptureRecord {
    DWORD seconds = 0;      // time of the record, seconds since 1970
    DWORD microseconds = 0;
    DWORD originalLength = 0; // the frame's length on the wire; the bytes may be cut shorter
    std::vector<BYTE> bytes;
};

struct Capture {
    DWORD linkType = kLinkTypeEthernet;
    DWORD snapLength = 65535;
    std::vector<CaptureRecord> records;
};

// False with a message for a file that is not a whole capture: every record length is checked
// against the bytes that follow and against the snapshot length.
bool ParseCapture(const std::vector<BYTE>& data, Capture& capture, std::wstring& error);
bool ReadCapture(const std::wstring& path, Capture& capture, std::wstring& error);
std::vector<BYTE> EncodeCapture(const Capture& capture);

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& data);
bool WriteWholeFile(const std::wstring& path, const std::vector<BYTE>& data);
