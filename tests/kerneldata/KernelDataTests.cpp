// The kernel data page is filled from the simulated device and laid out as the driver reads it.
#include "KernelData.h"
#include "SimDevice.h"
#include "SimProcesses.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Compares the kernel data page, read through raw addresses and byte offsets, with the processes
// and modules written under the simulated device's keys. The fixture writes two of each and
// refreshes the page; tests that change the keys refresh again before they look. Addresses are
// kept in 32 bits, so the tables and strings they point to must lie in the low 4 GB of this
// process. Words are fetched with memcpy, which needs no alignment.
DWORD Word(DWORD address, DWORD offset)
{
    DWORD v;
    memcpy(&v, reinterpret_cast<const BYTE*>(static_cast<UINT_PTR>(address)) + offset, 4);
    return v;
}

// Gives the string in place, not a copy, so it is only good while the table still holds it.
const wchar_t* Text(DWORD address)
{
    return reinterpret_cast<const wchar_t*>(static_cast<UINT_PTR>(address));
}

void AddProcess(const wchar_t* key, const wchar_t* image, DWORD handle)
{
    const std::wstring path = std::wstring(SimDevice::kProcessesKey) + L"\\" + key;
    SimDevice::WriteString(path.c_str(), L"Image", image);
    SimDevice::WriteDword(path.c_str(), L"Handle", handle);
}

// The key only tells entries apart. Writing the same key again after deleting it brings the module
// back, as the module test does.
void AddModule(const wchar_t* key, const wchar_t* image, DWORD base, DWORD size)
{
    const std::wstring path = std::wstring(SimDevice::kModulesKey) + L"\\" + key;
    SimDevice::WriteString(path.c_str(), L"Image", image);
    SimDevice::WriteDword(path.c_str(), L"Base", base);
    SimDevice::WriteDword(path.c_str(), L"Size", size);
}

class KernelDataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Entries left by an earlier test would take up slots and shift the positions the tests
        // expect.
        SimDevice::DeleteTree(SimDevice::kProcessesKey);
        SimDevice::DeleteTree(SimDevice::kModulesKey);
        AddProcess(L"a", L"\\Windows\\device.exe", 0x2000);
        AddProcess(L"b", L"services.exe", 0x3000);
        AddModule(L"a", L"\\Windows\\tcpstk.dll", 0x01000000, 0x10000);
        AddModule(L"b", L"\\Windows\\ndis.dll", 0x02000000, 0x8000);
        KernelRefreshDataPage();
    }
};

} // namespace

TEST_F(KernelDataTest, ProcessTableHoldsTheSimulatedProcesses)
{
    const KernelDataPage* page = GetKernelDataPage();
    ASSERT_NE(0u, page->processTable);
    const DWORD slot0 = page->processTable;
    const DWORD slot1 = page->processTable + kKernelProcessSlotSize;
    // In a slot, the word at 12 is non-zero while the slot is in use, the one at 8 is the handle
    // and the one at 32 the address of the image name.
    EXPECT_NE(0u, Word(slot0, 12));
    EXPECT_EQ(0x2000u, Word(slot0, 8));
    EXPECT_STREQ(L"\\Windows\\device.exe", Text(Word(slot0, 32)));
    EXPECT_EQ(0x3000u, Word(slot1, 8));
    EXPECT_STREQ(L"services.exe", Text(Word(slot1, 32)));
    for (DWORD i = 2; i < kKernelProcessSlots; ++i)
        EXPECT_EQ(0u, Word(page->processTable + i * kKernelProcessSlotSize, 12));

    // A process that leaves the device leaves the table at the next refresh.
    SimDevice::DeleteTree((std::wstring(SimDevice::kProcessesKey) + L"\\b").c_str());
    KernelRefreshDataPage();
    // Reads through the slot address worked out before the refresh, so the table has to stay where
    // it was.
    EXPECT_EQ(0u, Word(slot1, 12));
}

TEST_F(KernelDataTest, ModulesAreListedWithTheirImagesAndNamedByTheirHandles)
{
    const DWORD first = GetKernelDataPage()->moduleList;
    ASSERT_NE(0u, first);
    // The word at 4 links to the next module, with 0 at the end of the list. Base and size are at
    // 120 and 124.
    const DWORD second = Word(first, 4);
    ASSERT_NE(0u, second);
    EXPECT_EQ(0x01000000u, Word(first, 120));
    EXPECT_EQ(0x10000u, Word(first, 124));
    EXPECT_EQ(0x02000000u, Word(second, 120));
    wchar_t name[MAX_PATH];
    // The address of a module's list entry doubles as its module handle.
    ASSERT_NE(0u, PlatformGetModuleFileName(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(second)), name, MAX_PATH));
    EXPECT_STREQ(L"\\Windows\\ndis.dll", name);

    // A module keeps its handle; one gone from the device has no image any more.
    SimDevice::DeleteTree((std::wstring(SimDevice::kModulesKey) + L"\\a").c_str());
    KernelRefreshDataPage();
    EXPECT_EQ(first, GetKernelDataPage()->moduleList);
    // The entry stays at the head of the list with its size set to 0, so a handle taken earlier
    // still points to it.
    EXPECT_EQ(0u, Word(first, 124));
    AddModule(L"a", L"\\Windows\\tcpstk.dll", 0x01000000, 0x10000);
    KernelRefreshDataPage();
    EXPECT_EQ(0x10000u, Word(first, 124));
    // The returning module took its old entry again: the second one is still the last, so nothing
    // was appended.
    EXPECT_EQ(0u, Word(second, 4));
}

TEST_F(KernelDataTest, CallContextGivesOwnerCallerAndAThreadObject)
{
    EXPECT_EQ(nullptr, GetOwnerProcess());
    EXPECT_EQ(0u, GetKernelDataPage()->currentThread);
    const DWORD start = KernelGetModuleStartAddress(L"tcpstk.dll");
    // The start address lies 0x10 past the module's base: 0x01000000 + 0x10 = 0x01000010.
    EXPECT_EQ(0x01000010u, start);
    KernelSetCallContext(reinterpret_cast<HANDLE>(0x2000), reinterpret_cast<HANDLE>(0x3000), start);
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x2000), GetOwnerProcess());
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x3000), GetCallerProcess());
    const KernelDataPage* page = GetKernelDataPage();
    ASSERT_NE(0u, page->currentThread);
    // Drops the top three bits and the lowest two of the handle, leaving a byte offset into the
    // handle table: 0xA0000046 would give 0x44.
    const DWORD offset = page->currentThread & 0x1FFFFFFC;
    // The word read next covers bytes 24 to 27 of the entry, so the entry must fit inside the
    // table.
    ASSERT_LT(offset + 28, page->handleTableSize);
    const DWORD object = Word(page->handleTable + offset, 24);
    ASSERT_NE(0u, object);
    EXPECT_EQ(start, Word(object, 92));

    // Another thread has a context of its own.
    HANDLE otherOwner = reinterpret_cast<HANDLE>(1);
    DWORD otherThread = 1;
    std::thread other([&] {
        otherOwner = GetOwnerProcess();
        otherThread = GetKernelDataPage()->currentThread;
    });
    other.join();
    EXPECT_EQ(nullptr, otherOwner);
    EXPECT_EQ(0u, otherThread);

    KernelClearCallContext();
    EXPECT_EQ(nullptr, GetOwnerProcess());
    EXPECT_EQ(0u, GetKernelDataPage()->currentThread);
    // Clearing the context also empties the thread's entry in the handle table, found through the
    // offset saved before the call.
    EXPECT_EQ(0u, Word(page->handleTable + offset, 24));
}

TEST_F(KernelDataTest, NamesResolveByPathOrFileName)
{
    EXPECT_EQ(0x2000u, KernelGetProcessHandle(L"device.exe"));
    // The full path matches whatever its case, and a bare file name finds an image stored with its
    // path. Unknown names give 0.
    EXPECT_EQ(0x2000u, KernelGetProcessHandle(L"\\WINDOWS\\DEVICE.EXE"));
    EXPECT_EQ(0x3000u, KernelGetProcessHandle(L"services.exe"));
    EXPECT_EQ(0u, KernelGetProcessHandle(L"shell32.exe"));
    EXPECT_EQ(0u, KernelGetModuleStartAddress(L"nosuch.dll"));
}

TEST_F(KernelDataTest, ProcessWideBlockIsOnePerTag)
{
    // The tag alone sets these calls apart, as the size is the same in all three.
    void* a = SimDevice::GetProcessWideBlock(L"TestBlock", 64);
    void* b = SimDevice::GetProcessWideBlock(L"TestBlock", 64);
    void* c = SimDevice::GetProcessWideBlock(L"OtherTestBlock", 64);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}
