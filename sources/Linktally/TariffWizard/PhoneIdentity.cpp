// Phone identity and operator lookup through the telephony lines and the shell's phone state.
#include "PhoneIdentity.h"
#include "ShellUi.h"
#include <cwchar>
#include <vector>

namespace {

// The lookup compares the whole name with wcscmp, so a device whose name differs in case or has
// extra text is not matched.
constexpr wchar_t kCellularLineName[] = L"Cellular Line";
constexpr DWORD kApiVersion = 0x20000;
constexpr DWORD kExtVersion = 0x00010000;
// No telephony answer the wizard reads needs more; a larger need is taken as a damaged answer.
constexpr DWORD kMaxBlockSize = 64 * 1024;

// An open cellular line for one query: set up on construction, closed and shut down on
// destruction, whatever happened in between.
class CCellularLine {
public:
    // Initialises telephony, finds the cellular device, opens it and negotiates the extension
    // version, stopping at the first step that fails. Handles already obtained stay in the members
    // for the destructor, and m_ready becomes true only after the last step.
    CCellularLine()
    {
        LINEINITIALIZEEXPARAMS params = {};
        params.dwTotalSize = sizeof(params);
        // Event notification is chosen, so no callback function is needed and nullptr can be
        // passed for it below.
        params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
        DWORD deviceCount = 0;
        DWORD apiVersion = kApiVersion;
        if (lineInitializeEx(&m_lineApp, nullptr, nullptr, nullptr, &deviceCount, &apiVersion, &params) != 0) {
            // A null handle tells the destructor that there is nothing to shut down.
            m_lineApp = nullptr;
            return;
        }
        const int device = FindCellularLineDevice(m_lineApp, deviceCount);
        if (device < 0)
            return;
        if (lineOpen(m_lineApp, static_cast<DWORD>(device), &m_line, kApiVersion, 0, 0, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM, nullptr) != 0) {
            m_line = nullptr;
            return;
        }
        DWORD extVersion = 0;
        // An open line is not enough: without the extension version Line() still answers null, so
        // callers need just that one check before using extended calls.
        m_ready = lineNegotiateExtVersion(m_lineApp, static_cast<DWORD>(device), kApiVersion, kExtVersion,
                                          kExtVersion, &extVersion) == 0;
    }
    ~CCellularLine()
    {
        // The line goes first, because it belongs to the telephony session that lineShutdown ends.
        if (m_line)
            lineClose(m_line);
        if (m_lineApp)
            lineShutdown(m_lineApp);
    }
    // A copy would close the same handles a second time.
    CCellularLine(const CCellularLine&) = delete;
    CCellularLine& operator=(const CCellularLine&) = delete;

    HLINE Line() const { return m_ready ? m_line : nullptr; }

private:
    HLINEAPP m_lineApp = nullptr;
    HLINE m_line = nullptr;
    bool m_ready = false;
};

std::wstring SerialNumber()
{
    std::wstring serial;
    if (const std::unique_ptr<LineGeneralInfo> info = GetLineGeneralInfo())
        info->ReadString(info->Header()->dwSerialNumberSize, info->Header()->dwSerialNumberOffset, serial);
    return serial;
}

} // namespace

// Empties text before any check, so a caller that ignores the result, as SerialNumber does, sees
// an empty string on failure.
bool LineGeneralInfo::ReadString(DWORD fieldSize, DWORD fieldOffset, std::wstring& text) const
{
    text.clear();
    if (fieldSize == 0)
        return false;
    // The offset is compared with size first, so that size - fieldOffset cannot wrap round; adding
    // offset and length instead could overflow a DWORD. An offset inside the fixed header is
    // refused too, as is an odd byte count.
    if (fieldOffset < sizeof(LINEGENERALINFO) || fieldOffset > size || fieldSize > size - fieldOffset ||
        fieldSize % sizeof(WCHAR) != 0)
        return false;
    const WCHAR* chars = reinterpret_cast<const WCHAR*>(block.get() + fieldOffset);
    const size_t count = fieldSize / sizeof(WCHAR);
    const size_t length = wcsnlen(chars, count);
    // No zero within the field means the text is not terminated there.
    if (length == count)
        return false;
    text.assign(chars, length);
    return true;
}

// Asks each device for its capabilities twice, first with the bare structure to learn the needed
// size, then with a block of that size. A device that fails any step is skipped and the search
// goes on; there is no early exit, so a later match replaces an earlier one.
int FindCellularLineDevice(HLINEAPP lineApp, DWORD deviceCount)
{
    int found = -1;
    for (DWORD device = 0; device < deviceCount; ++device) {
        DWORD apiVersion = 0;
        LINEEXTENSIONID extension;
        if (lineNegotiateAPIVersion(lineApp, device, kApiVersion, kApiVersion, &apiVersion, &extension) != 0)
            continue;
        LINEDEVCAPS probe = {};
        probe.dwTotalSize = sizeof(probe);
        if (lineGetDevCaps(lineApp, device, apiVersion, 0, &probe) != 0)
            continue;
        // At least the fixed structure is allocated, since its fields are read through the cast
        // below.
        const DWORD needed = probe.dwNeededSize < sizeof(LINEDEVCAPS) ? sizeof(LINEDEVCAPS) : probe.dwNeededSize;
        if (needed > kMaxBlockSize)
            continue;
        std::vector<BYTE> block(needed);
        LINEDEVCAPS* caps = reinterpret_cast<LINEDEVCAPS*>(block.data());
        caps->dwTotalSize = needed;
        if (lineGetDevCaps(lineApp, device, apiVersion, 0, caps) != 0)
            continue;
        // The reported used size is capped at what was allocated, so the name check cannot reach
        // beyond the block.
        const DWORD used = caps->dwUsedSize < needed ? caps->dwUsedSize : needed;
        const DWORD nameSize = caps->dwLineNameSize, nameOffset = caps->dwLineNameOffset;
        if (nameSize < sizeof(WCHAR) || nameOffset < sizeof(LINEDEVCAPS) || nameOffset > used ||
            nameSize > used - nameOffset)
            continue;
        const WCHAR* name = reinterpret_cast<const WCHAR*>(block.data() + nameOffset);
        const size_t count = nameSize / sizeof(WCHAR);
        // The terminator is looked for first, because wcscmp would otherwise read past the name.
        if (wcsnlen(name, count) < count && wcscmp(name, kCellularLineName) == 0)
            found = static_cast<int>(device);
    }
    return found;
}

// Opens the line for this call alone. The returned block holds its own copy of the answer and
// stays usable after the line is closed.
std::unique_ptr<LineGeneralInfo> GetLineGeneralInfo()
{
    CCellularLine line;
    if (!line.Line())
        return nullptr;
    LINEGENERALINFO probe = {};
    probe.dwTotalSize = sizeof(probe);
    if (lineGetGeneralInfo(line.Line(), &probe) != 0)
        return nullptr;
    const DWORD needed = probe.dwNeededSize;
    if (needed < sizeof(LINEGENERALINFO) || needed > kMaxBlockSize)
        return nullptr;
    auto info = std::make_unique<LineGeneralInfo>();
    info->block = std::make_unique<BYTE[]>(needed);
    memset(info->block.get(), 0, needed);
    LINEGENERALINFO* header = reinterpret_cast<LINEGENERALINFO*>(info->block.get());
    header->dwTotalSize = needed;
    // The need may have grown between the two calls; an answer that no longer fits is dropped
    // whole rather than read in part.
    if (lineGetGeneralInfo(line.Line(), header) != 0 || header->dwNeededSize > needed)
        return nullptr;
    info->size = header->dwUsedSize < needed ? header->dwUsedSize : needed;
    return info;
}

bool IsSerialNumberShort()
{
    const std::unique_ptr<LineGeneralInfo> info = GetLineGeneralInfo();
    if (!info)
        return false;
    std::wstring serial;
    if (!info->ReadString(info->Header()->dwSerialNumberSize, info->Header()->dwSerialNumberOffset, serial))
        return false;
    // The size counts bytes with the terminator: 22 bytes are 11 characters, the last of them
    // zero.
    return info->Header()->dwSerialNumberSize <= 22;
}

// "0x1234ABCD" loses its prefix and becomes "00000001234ABCD", 15 characters. A shorter serial is
// not padded, so "12AB" gives "000000012AB", and a missing one gives just the seven zeros.
std::wstring GetNormalizedSerialNumber()
{
    std::wstring serial = SerialNumber();
    if (serial.size() >= 2 && serial[0] == L'0' && (serial[1] == L'x' || serial[1] == L'X'))
        serial.erase(0, 2);
    if (serial.size() != 8)
        serial = serial.substr(0, 8);
    return (L"0000000" + serial).substr(0, 15);
}

// Each helper opens and closes the line itself, so a call here opens it twice. When the serial
// number can't be read, IsSerialNumberShort is false and the subscriber number is tried.
std::wstring GetSubscriberId()
{
    if (IsSerialNumberShort())
        return GetNormalizedSerialNumber();
    std::wstring subscriber;
    if (const std::unique_ptr<LineGeneralInfo> info = GetLineGeneralInfo())
        info->ReadString(info->Header()->dwSubscriberNumberSize, info->Header()->dwSubscriberNumberOffset,
                         subscriber);
    return subscriber;
}

std::wstring GetCurrentOperatorName()
{
    WCHAR name[255] = {};
    // The registry value is tried first, as it needs no telephony session; a value that is present
    // but empty falls through to the line query.
    if (SUCCEEDED(RegistryGetString(HKEY_LOCAL_MACHINE, L"System\\State\\Phone", L"Current Operator Name", name,
                                    static_cast<UINT>(std::size(name)))) &&
        name[0])
        return name;
    CCellularLine line;
    if (!line.Line())
        return L"";
    LINEOPERATOR op = {};
    op.dwIndex = static_cast<DWORD>(-1);
    if (lineGetCurrentOperator(line.Line(), &op) != 0)
        return L"";
    // A name of the field's full length has no zero of its own.
    return std::wstring(op.lpszLongName, wcsnlen(op.lpszLongName, MAX_LENGTH_OPERATOR_LONG_NAME));
}
