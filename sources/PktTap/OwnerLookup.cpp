// Walks of the Windows CE 5.0 kernel's data: every address read is bounds-checked against the
// tables the data page names, and every list walk is bounded.
#include "OwnerLookup.h"
#include "KernelData.h"
#include "KernelMode.h"
#include <cstring>
#include <cwchar>

namespace {

constexpr DWORD kProcessSlots = 32;
constexpr DWORD kProcessSlotSize = 240;
constexpr DWORD kSlotHandle = 8;
constexpr DWORD kSlotInUse = 12;
constexpr DWORD kSlotName = 32;
constexpr DWORD kModuleNext = 4;
constexpr DWORD kModuleBase = 120;
constexpr DWORD kModuleImageSize = 124;
// Clears a handle's top three and low two bits, leaving a byte offset into the handle table that
// is a multiple of four: 0x8F001236 becomes 0x0F001234.
constexpr DWORD kHandleMask = 0x1FFFFFFC;
constexpr DWORD kEntryObject = 24;
constexpr DWORD kThreadStart = 92;
constexpr DWORD kMaxModules = 1024;
constexpr size_t kMaxNameChars = 260;

// Checks nothing itself: callers rule out a zero base address and hold a CKernelModeScope. The
// memcpy makes no demand on alignment.
DWORD ReadWord(DWORD address, DWORD offset)
{
    DWORD v;
    memcpy(&v, reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(address)) + offset, sizeof v);
    return v;
}

// Accepts the bare file name or its path under \Windows, ignoring case. The file name must leave
// room in 64 characters for the nine of the prefix and the terminator.
bool NameIs(const wchar_t* name, const wchar_t* file)
{
    wchar_t full[64];
    swprintf(full, 64, L"\\Windows\\%ls", file);
    return _wcsicmp(name, file) == 0 || _wcsicmp(name, full) == 0;
}

} // namespace

SystemProcesses FindSystemProcesses()
{
    // Both scopes must last for the whole walk, as each slot and name is read through kernel
    // addresses.
    CKernelModeScope kernelMode;
    CProcPermissionsScope permissions;
    SystemProcesses found;
    const KernelDataPage* page = GetKernelDataPage();
    // Without a table all three handles stay 0, which Contains never accepts.
    if (!page->processTable)
        return found;
    for (DWORD i = 0; i < kProcessSlots; ++i) {
        const DWORD slot = page->processTable + i * kProcessSlotSize;
        if (!ReadWord(slot, kSlotInUse))
            continue;
        const DWORD nameAddress = ReadWord(slot, kSlotName);
        if (!nameAddress)
            continue;
        const auto* text = reinterpret_cast<const wchar_t*>(static_cast<UINT_PTR>(nameAddress));
        wchar_t name[kMaxNameChars];
        // Takes at most 259 characters, so the terminator always fits and a longer name is cut.
        const size_t length = wcsnlen(text, kMaxNameChars - 1);
        wmemcpy(name, text, length);
        name[length] = L'\0';
        const DWORD handle = ReadWord(slot, kSlotHandle);
        if (NameIs(name, L"services.exe"))
            found.services = handle;
        else if (NameIs(name, L"shell32.exe"))
            found.shell = handle;
        else if (NameIs(name, L"device.exe"))
            found.device = handle;
        // Ends the walk once all three are known. Until then, a later slot with the same name
        // replaces the handle found earlier.
        if (found.services && found.shell && found.device)
            break;
    }
    return found;
}

DWORD GetThreadStartAddress(DWORD thread)
{
    CKernelModeScope kernelMode;
    const KernelDataPage* page = GetKernelDataPage();
    const DWORD offset = thread & kHandleMask;
    // The size test comes first so that the subtraction cannot wrap. A 4096-byte table allows
    // offsets up to 4068, whose object word fills bytes 4092 to 4095.
    if (!page->handleTable || page->handleTableSize < kEntryObject + 4 || offset > page->handleTableSize - kEntryObject - 4)
        return 0;
    const DWORD object = ReadWord(page->handleTable + offset, kEntryObject);
    return object ? ReadWord(object, kThreadStart) : 0;
}

DWORD FindModuleByAddress(const SystemProcesses& system, DWORD process, DWORD address)
{
    // Other processes are turned away before kernel mode is entered.
    if (!system.Contains(process))
        return 0;
    CKernelModeScope kernelMode;
    CProcPermissionsScope permissions;
    DWORD module = GetKernelDataPage()->moduleList;
    // The count ends the walk even if the list loops back on itself.
    for (DWORD n = 0; module && n < kMaxModules; ++n) {
        const DWORD base = ReadWord(module, kModuleBase);
        const DWORD size = ReadWord(module, kModuleImageSize);
        // Subtracting avoids a wrap of base + size. With base 0x10000 and size 0x5000, 0x14FFF is
        // inside and 0x15000 is not.
        if (address >= base && address - base < size)
            return module;
        module = ReadWord(module, kModuleNext);
    }
    return 0;
}
