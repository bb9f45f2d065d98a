// The device's telephony line interface with its cellular extensions, as the product calls it:
// line set-up, capabilities, general information and the current operator. The stand-in
// (cellcore.dll) answers from the simulated device's phone description.
#pragma once
#include <windows.h>

// Declares the handles, constants, data blocks and C functions through which a caller starts the
// line service, opens a line and reads facts about it. lineInitializeEx yields the HLINEAPP that
// the negotiation, capability and open calls take; lineOpen yields the HLINE that the information,
// operator and close calls take. Version numbers settled by the two negotiation calls are passed
// on to lineGetDevCaps and lineOpen, so negotiation comes first. The size checks pin the block
// layouts, because caller and library read the same bytes.
DECLARE_HANDLE(HLINEAPP);
DECLARE_HANDLE(HLINE);
typedef HLINEAPP* LPHLINEAPP;
typedef HLINE* LPHLINE;
typedef void(CALLBACK* LINECALLBACK)(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1,
                                     DWORD_PTR param2, DWORD_PTR param3);

// The top bit marks an error, so as a signed LONG these values are negative: 0x80000002 becomes
// -2147483646. The cast makes that change of sign explicit.
inline constexpr LONG LINEERR_BADDEVICEID = static_cast<LONG>(0x80000002);
inline constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = static_cast<LONG>(0x8000000C);
inline constexpr LONG LINEERR_INCOMPATIBLEEXTVERSION = static_cast<LONG>(0x8000000D);
inline constexpr LONG LINEERR_INVALAPPHANDLE = static_cast<LONG>(0x80000015);
inline constexpr LONG LINEERR_INVALLINEHANDLE = static_cast<LONG>(0x8000002B);
inline constexpr LONG LINEERR_INVALPOINTER = static_cast<LONG>(0x80000035);
inline constexpr LONG LINEERR_NODEVICE = static_cast<LONG>(0x80000040);
inline constexpr LONG LINEERR_OPERATIONUNAVAIL = static_cast<LONG>(0x80000048);
inline constexpr LONG LINEERR_STRUCTURETOOSMALL = static_cast<LONG>(0x8000004D);

inline constexpr DWORD LINEINITIALIZEEXOPTION_USEEVENT = 2;
inline constexpr DWORD LINECALLPRIVILEGE_OWNER = 4;
inline constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
inline constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x10;
inline constexpr DWORD STRINGFORMAT_UNICODE = 2;

struct LINEINITIALIZEEXPARAMS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwOptions;
    union {
        // Both members share one slot, and dwOptions tells which is meant:
        // LINEINITIALIZEEXOPTION_USEEVENT goes with hEvent.
        HANDLE hEvent;
        HANDLE hCompletionPort;
    } Handles;
    DWORD dwCompletionKey;
};
// Six 4-byte members make 24. With 8-byte pointers the union widens and the end is padded, giving
// 32, so the first condition exempts such builds.
static_assert(sizeof(void*) != 4 || sizeof(LINEINITIALIZEEXPARAMS) == 24, "line set-up block: 24 bytes");

struct LINEEXTENSIONID {
    DWORD dwExtensionID0;
    DWORD dwExtensionID1;
    DWORD dwExtensionID2;
    DWORD dwExtensionID3;
};

// Variable-size blocks: the caller sets dwTotalSize; the answer gives dwNeededSize and fills
// only what fits. Strings lie in the block at their offsets, sizes in bytes with the zero.
struct LINEDEVCAPS {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwProviderInfoSize;
    DWORD dwProviderInfoOffset;
    DWORD dwSwitchInfoSize;
    DWORD dwSwitchInfoOffset;
    DWORD dwPermanentLineID;
    DWORD dwLineNameSize;
    DWORD dwLineNameOffset;
    DWORD dwStringFormat;
    // The eleven DWORDs above take 44 bytes, which leaves 248 here. A member added above must
    // raise the 11, or the size check fails.
    BYTE reserved[292 - 11 * sizeof(DWORD)];
};
static_assert(sizeof(LINEDEVCAPS) == 292, "the line capability block: 292 bytes");

// The header has no room for text: a block of exactly this size can carry sizes and offsets but no
// strings, so a caller that wants them allocates more.
struct LINEGENERALINFO {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
    DWORD dwManufacturerSize;
    DWORD dwManufacturerOffset;
    DWORD dwModelSize;
    DWORD dwModelOffset;
    DWORD dwRevisionSize;
    DWORD dwRevisionOffset;
    DWORD dwSerialNumberSize;
    DWORD dwSerialNumberOffset;
    DWORD dwSubscriberNumberSize;
    DWORD dwSubscriberNumberOffset;
};
static_assert(sizeof(LINEGENERALINFO) == 52, "the line general-information header: 52 bytes");

inline constexpr int MAX_LENGTH_OPERATOR_LONG_NAME = 32;
inline constexpr int MAX_LENGTH_OPERATOR_SHORT_NAME = 16;
inline constexpr int MAX_LENGTH_OPERATOR_NUMERIC_NAME = 16;
inline constexpr DWORD LINEOPFORMAT_ALPHALONG = 0x1;

// Unlike the two blocks above, this one has a fixed size: the names are arrays inside it, not
// pointers or offsets.
struct LINEOPERATOR {
    DWORD dwIndex;
    DWORD dwValidFields;
    DWORD dwStatus;
    WCHAR lpszLongName[MAX_LENGTH_OPERATOR_LONG_NAME];
    WCHAR lpszShortName[MAX_LENGTH_OPERATOR_SHORT_NAME];
    WCHAR lpszNumName[MAX_LENGTH_OPERATOR_NUMERIC_NAME];
};
// Three DWORDs are 12 bytes and 64 two-byte characters are 128, together 140.
static_assert(sizeof(LINEOPERATOR) == 140, "the operator block: 140 bytes");

// Left incomplete, since lineOpen needs just a pointer to it.
struct LINECALLPARAMS;

extern "C" {
LONG WINAPI lineInitializeEx(LPHLINEAPP lineApp, HINSTANCE instance, LINECALLBACK callback, LPCWSTR appName,
                             LPDWORD numDevs, LPDWORD apiVersion, LINEINITIALIZEEXPARAMS* params);
LONG WINAPI lineShutdown(HLINEAPP lineApp);
// deviceId counts from zero, below the number of devices that lineInitializeEx reports.
LONG WINAPI lineNegotiateAPIVersion(HLINEAPP lineApp, DWORD deviceId, DWORD apiLowVersion, DWORD apiHighVersion,
                                    LPDWORD apiVersion, LINEEXTENSIONID* extensionId);
LONG WINAPI lineNegotiateExtVersion(HLINEAPP lineApp, DWORD deviceId, DWORD apiVersion, DWORD extLowVersion,
                                    DWORD extHighVersion, LPDWORD extVersion);
LONG WINAPI lineGetDevCaps(HLINEAPP lineApp, DWORD deviceId, DWORD apiVersion, DWORD extVersion,
                           LINEDEVCAPS* caps);
LONG WINAPI lineOpen(HLINEAPP lineApp, DWORD deviceId, LPHLINE line, DWORD apiVersion, DWORD extVersion,
                     DWORD_PTR callbackInstance, DWORD privileges, DWORD mediaModes, LINECALLPARAMS* callParams);
LONG WINAPI lineClose(HLINE line);
LONG WINAPI lineGetGeneralInfo(HLINE line, LINEGENERALINFO* info);
LONG WINAPI lineGetCurrentOperator(HLINE line, LINEOPERATOR* op);
}
