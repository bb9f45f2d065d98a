// cellcore.dll stand-in: the telephony lines of the simulated device. Lines, identity and
// operator come from HKLM "Software\LinktallySim\Phone"; every call is counted under its "Calls".
#include "Telephony.h"
#include "DeviceRecord.h"
#include "SimDevice.h"
#include "SimPhone.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

// One line application at a time is enough for the device's programs; handles are small numbers.
constexpr UINT_PTR kLineAppHandle = 0x4C41;
// A line handle is this base plus the device index, so device 2 gets 0x4C02. lineOpen builds the
// handles and LineIndex takes them apart; both keep the index below 0x100 and have to change
// together.
constexpr UINT_PTR kLineHandleBase = 0x4C00;

// Each exported function calls this before it checks its arguments, so refused calls are counted
// as well.
void CountCall(const wchar_t* name)
{
    SimRecord::RecordRequest(SimPhone::kCallsArea, name, L"telephony call");
}

bool IsLineApp(HLINEAPP app)
{
    return reinterpret_cast<UINT_PTR>(app) == kLineAppHandle;
}

// The line's device index, or -1 for a handle lineOpen never gave.
int LineIndex(HLINE line)
{
    const UINT_PTR h = reinterpret_cast<UINT_PTR>(line);
    if (h < kLineHandleBase || h >= kLineHandleBase + 0x100)
        return -1;
    const int index = static_cast<int>(h - kLineHandleBase);
    // Validity is judged by the number alone, against a line list read afresh: 0x4C01 gives 1
    // while two lines are described and -1 once only one is left.
    return index < static_cast<int>(SimPhone::ReadLines().size()) ? index : -1;
}

// Lays out a variable-size answer: the fixed header, then each string with its zero. Returns the
// needed size; copies everything only when the caller's block is large enough.
struct StringField {
    // Size and offset point into the header of the very block being filled, so writing through
    // them completes the caller's structure.
    DWORD* size;
    DWORD* offset;
    // Null marks a field without an answer, which gets size and offset 0. An empty string still
    // takes 2 bytes, for its zero.
    const std::wstring* text;
};

// The needed size goes into the block's second DWORD rather than back to the caller. Before the
// call the header must be cleared and its total size put back, because the room available is read
// from the block itself.
void FillBlock(BYTE* block, DWORD headerSize, std::vector<StringField> fields)
{
    // The structures passed here begin with the same three DWORDs: total, needed and used size, at
    // indexes 0, 1 and 2.
    DWORD* sizes = reinterpret_cast<DWORD*>(block);
    const DWORD total = sizes[0];
    DWORD needed = headerSize;
    for (const StringField& f : fields)
        if (f.text)
            needed += static_cast<DWORD>((f.text->size() + 1) * sizeof(WCHAR));
    sizes[1] = needed;
    // A block that is too small is no error: the calling function still returns 0, and the program
    // sees from needed > total that it must retry with more room. With the name "Cellular Line"
    // and room for the header alone, needed is the header plus 28 bytes, used is the header, and
    // the name's size and offset are 0.
    if (needed > total) {
        sizes[2] = headerSize;
        for (StringField& f : fields)
            *f.size = *f.offset = 0;
        return;
    }
    // Strings are packed directly behind the header in field order, with offsets counted in bytes
    // from the start of the block. The model "SIM-1" takes 12 bytes, so the revision begins 12
    // bytes after it.
    DWORD at = headerSize;
    for (StringField& f : fields) {
        if (!f.text) {
            *f.size = *f.offset = 0;
            continue;
        }
        const DWORD bytes = static_cast<DWORD>((f.text->size() + 1) * sizeof(WCHAR));
        memcpy(block + at, f.text->c_str(), bytes);
        *f.size = bytes;
        *f.offset = at;
        at += bytes;
    }
    sizes[2] = at;
}

} // namespace

extern "C" {

// No session is created: each successful call hands out the same fixed handle, along with the
// number of lines described at that moment.
LONG WINAPI lineInitializeEx(LPHLINEAPP lineApp, HINSTANCE /*instance*/, LINECALLBACK /*callback*/,
                             LPCWSTR /*appName*/, LPDWORD numDevs, LPDWORD apiVersion,
                             LINEINITIALIZEEXPARAMS* params)
{
    CountCall(L"lineInitializeEx");
    if (!lineApp || !numDevs || !apiVersion || !params)
        return LINEERR_INVALPOINTER;
    if (params->dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS))
        return LINEERR_STRUCTURETOOSMALL;
    params->dwNeededSize = params->dwUsedSize = sizeof(LINEINITIALIZEEXPARAMS);
    *lineApp = reinterpret_cast<HLINEAPP>(kLineAppHandle);
    *numDevs = static_cast<DWORD>(SimPhone::ReadLines().size());
    return 0;
}

LONG WINAPI lineShutdown(HLINEAPP lineApp)
{
    CountCall(L"lineShutdown");
    // There is nothing to release, so only the handle's value is checked.
    return IsLineApp(lineApp) ? 0 : LINEERR_INVALAPPHANDLE;
}

LONG WINAPI lineNegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceId, DWORD apiLowVersion, DWORD apiHighVersion,
                                    LPDWORD apiVersion, LINEEXTENSIONID* extensionId)
{
    CountCall(L"lineNegotiateAPIVersion");
    if (!IsLineApp(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceId >= SimPhone::ReadLines().size())
        return LINEERR_BADDEVICEID;
    if (!apiVersion)
        return LINEERR_INVALPOINTER;
    // Both ends of the caller's range are inclusive: 0x10000 to 0x20000 is accepted, while a range
    // ending at 0x10004 is refused.
    if (apiLowVersion > SimPhone::kApiVersion || apiHighVersion < SimPhone::kApiVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    *apiVersion = SimPhone::kApiVersion;
    if (extensionId)
        memset(extensionId, 0, sizeof(*extensionId));
    return 0;
}

LONG WINAPI lineNegotiateExtVersion(HLINEAPP lineApp, DWORD deviceId, DWORD /*apiVersion*/, DWORD extLowVersion,
                                    DWORD extHighVersion, LPDWORD extVersion)
{
    CountCall(L"lineNegotiateExtVersion");
    if (!IsLineApp(lineApp))
        return LINEERR_INVALAPPHANDLE;
    if (deviceId >= SimPhone::ReadLines().size())
        return LINEERR_BADDEVICEID;
    if (!extVersion)
        return LINEERR_INVALPOINTER;
    if (extLowVersion > SimPhone::kExtVersion || extHighVersion < SimPhone::kExtVersion)
        return LINEERR_INCOMPATIBLEEXTVERSION;
    *extVersion = SimPhone::kExtVersion;
    return 0;
}

LONG WINAPI lineGetDevCaps(HLINEAPP lineApp, DWORD deviceId, DWORD /*apiVersion*/, DWORD /*extVersion*/,
                           LINEDEVCAPS* caps)
{
    CountCall(L"lineGetDevCaps");
    if (!IsLineApp(lineApp))
        return LINEERR_INVALAPPHANDLE;
    // One copy of the list serves both the index check and the name, and it must outlive
    // FillBlock, which receives only a pointer to the string.
    const std::vector<std::wstring> lines = SimPhone::ReadLines();
    if (deviceId >= lines.size())
        return LINEERR_BADDEVICEID;
    if (!caps)
        return LINEERR_INVALPOINTER;
    if (caps->dwTotalSize < sizeof(LINEDEVCAPS))
        return LINEERR_STRUCTURETOOSMALL;
    // The total size is saved across the memset because FillBlock reads it from the block; left at
    // 0, it would make every block look too small.
    const DWORD total = caps->dwTotalSize;
    memset(caps, 0, sizeof(LINEDEVCAPS));
    caps->dwTotalSize = total;
    // Permanent IDs count from 1, so device 0 reports 1.
    caps->dwPermanentLineID = deviceId + 1;
    caps->dwStringFormat = STRINGFORMAT_UNICODE;
    FillBlock(reinterpret_cast<BYTE*>(caps), sizeof(LINEDEVCAPS),
              {{&caps->dwLineNameSize, &caps->dwLineNameOffset, &lines[deviceId]}});
    return 0;
}

LONG WINAPI lineOpen(HLINEAPP lineApp, DWORD deviceId, LPHLINE line, DWORD /*apiVersion*/, DWORD /*extVersion*/,
                     DWORD_PTR /*callbackInstance*/, DWORD /*privileges*/, DWORD /*mediaModes*/,
                     LINECALLPARAMS* /*callParams*/)
{
    CountCall(L"lineOpen");
    if (!IsLineApp(lineApp))
        return LINEERR_INVALAPPHANDLE;
    // The second limit keeps the new handle inside the range LineIndex accepts.
    if (deviceId >= SimPhone::ReadLines().size() || deviceId >= 0x100)
        return LINEERR_BADDEVICEID;
    if (!line)
        return LINEERR_INVALPOINTER;
    *line = reinterpret_cast<HLINE>(kLineHandleBase + deviceId);
    return 0;
}

LONG WINAPI lineClose(HLINE line)
{
    CountCall(L"lineClose");
    // Nothing is stored for an open line, so closing only checks the handle.
    return LineIndex(line) >= 0 ? 0 : LINEERR_INVALLINEHANDLE;
}

LONG WINAPI lineGetGeneralInfo(HLINE line, LINEGENERALINFO* info)
{
    CountCall(L"lineGetGeneralInfo");
    if (LineIndex(line) < 0)
        return LINEERR_INVALLINEHANDLE;
    if (!info)
        return LINEERR_INVALPOINTER;
    if (info->dwTotalSize < sizeof(LINEGENERALINFO))
        return LINEERR_STRUCTURETOOSMALL;
    const SimPhone::Identity id = SimPhone::ReadIdentity();
    const std::wstring manufacturer = L"Orn Labs Simulated Device", model = L"SIM-1", revision = L"1.0";
    const DWORD total = info->dwTotalSize;
    memset(info, 0, sizeof(LINEGENERALINFO));
    info->dwTotalSize = total;
    // The order of this list is the order of the strings in the block. Without a SIM the
    // subscriber number is passed as null and so reports size and offset 0.
    FillBlock(reinterpret_cast<BYTE*>(info), sizeof(LINEGENERALINFO),
              {{&info->dwManufacturerSize, &info->dwManufacturerOffset, &manufacturer},
               {&info->dwModelSize, &info->dwModelOffset, &model},
               {&info->dwRevisionSize, &info->dwRevisionOffset, &revision},
               {&info->dwSerialNumberSize, &info->dwSerialNumberOffset, &id.serial},
               {&info->dwSubscriberNumberSize, &info->dwSubscriberNumberOffset,
                id.noSim ? nullptr : &id.subscriber}});
    // A damaged answer for the reader's bounds checks: the serial number lies past the used size.
    if (id.badBlock && info->dwNeededSize <= total)
        info->dwSerialNumberOffset = info->dwUsedSize + 16;
    return 0;
}

LONG WINAPI lineGetCurrentOperator(HLINE line, LINEOPERATOR* op)
{
    CountCall(L"lineGetCurrentOperator");
    if (LineIndex(line) < 0)
        return LINEERR_INVALLINEHANDLE;
    if (!op)
        return LINEERR_INVALPOINTER;
    const SimPhone::Identity id = SimPhone::ReadIdentity();
    if (id.noSim)
        return LINEERR_OPERATIONUNAVAIL;
    // The long name fills its field without a zero when it has 32 characters, as on the device.
    memset(op->lpszLongName, 0, sizeof(op->lpszLongName));
    // A longer name is cut at the field's length, so readers must bound their read by that length
    // instead of looking for a zero.
    wcsncpy(op->lpszLongName, id.op.c_str(), MAX_LENGTH_OPERATOR_LONG_NAME);
    // Only the long name is flagged as valid; the structure's other fields keep what the caller
    // had in them.
    op->dwValidFields = LINEOPFORMAT_ALPHALONG;
    return 0;
}

} // extern "C"
