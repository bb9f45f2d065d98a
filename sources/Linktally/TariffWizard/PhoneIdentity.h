// The phone's identity and its operator, for the tariff wizard's preselection: the subscriber
// identity (its leading digits are the country and network codes) and the registered operator's
// name. Each query opens the telephony lines, asks and closes them again; nothing is cached.
// The identity and serial number are only compared by callers, never logged or stored.
#pragma once
#include "Telephony.h"
#include <memory>
#include <string>

// A general-information block as the telephony service answered it, owned by the caller.
struct LineGeneralInfo {
    std::unique_ptr<BYTE[]> block;
    DWORD size = 0; // bytes in block (the answer's used size)

    const LINEGENERALINFO* Header() const { return reinterpret_cast<const LINEGENERALINFO*>(block.get()); }
    // The string at a size/offset pair, when it lies whole inside the used size and ends with a
    // zero there; false for anything inconsistent.
    bool ReadString(DWORD fieldSize, DWORD fieldOffset, std::wstring& text) const;
};

// The index of the last line device named "Cellular Line" (case counts), or -1.
int FindCellularLineDevice(HLINEAPP lineApp, DWORD deviceCount);
// The cellular line's general information, or an empty pointer.
std::unique_ptr<LineGeneralInfo> GetLineGeneralInfo();
// True when the line's serial number takes at most 22 bytes (10 characters); false without one.
bool IsSerialNumberShort();
// "0000000" and the serial number's first 8 characters ("0x" dropped): at most 15 characters.
std::wstring GetNormalizedSerialNumber();
// The subscriber identity: the normalised serial number of a short one, else the subscriber
// number; empty when there is none.
std::wstring GetSubscriberId();
// The shell's "Current Operator Name", else the line's current operator; empty when neither.
std::wstring GetCurrentOperatorName();
