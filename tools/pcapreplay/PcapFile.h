// A pcap capture file: its link type and frames, in either byte order.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

inline constexpr DWORD kLinkEthernet = 1;
// Raw IPv4 link types: LINKTYPE_RAW, its two older numbers and LINKTYPE_IPV4.
bool IsRawIpLink(DWORD linkType);

struct PcapCapture {
    DWORD linkType = 0;
    std::vector<std::vector<BYTE>> frames; // the captured bytes of each record
};

// False with a message for a file that is not a whole capture (every record's length is
// checked against the file and the capture's snapshot length).
bool ReadPcapFile(const std::wstring& path, PcapCapture& capture, std::wstring& error);
