// The kernel data page of the simulated device. Every module of a process (the program, the
// driver DLL, the network stand-in) links its own copy of this code, so the page and the thread
// contexts live in one process-wide block and a process-wide TLS slot.
#include "KernelData.h"
#include "KernelHeap.h"
#include "SimProcesses.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

constexpr DWORD kMaxModules = 256;
constexpr DWORD kMaxThreads = 256;
// Handles of thread objects: the table index in the masked bits, a tag above them.
constexpr DWORD kThreadHandleTag = 0x40000000;
// Process and module names live in the block, so their address words fit.
constexpr DWORD kNameArenaChars = 65536;
// The block's fixed base below 4 GB: the page's records hold 32-bit addresses.
constexpr UINT_PTR kKernelBlockBase = 0x5C000000;

struct KernelBlock {
    volatile LONG writer; // spin lock of everything that writes the block
    volatile LONG initialized;
    DWORD tlsIndex;       // per-thread ThreadContext
    DWORD moduleCount;
    BYTE processTable[kKernelProcessSlots * kKernelProcessSlotSize];
    BYTE modules[kMaxModules * kKernelModuleSize];
    BYTE handleTable[kMaxThreads * kKernelHandleEntrySize];
    BYTE threads[kMaxThreads * kKernelThreadObjectSize];
    DWORD namesUsed; // characters of the arena handed out
    wchar_t names[kNameArenaChars];
};

struct ThreadContext {
    KernelDataPage page; // the page as this thread sees it
    DWORD owner;
    DWORD caller;
    DWORD slot; // index in the handle table and thread objects, 0 when none
};

// Offsets inside the records (see KernelData.h).
constexpr DWORD kSlotHandle = 8, kSlotInUse = 12, kSlotName = 32;
constexpr DWORD kModuleNext = 4, kModuleName = 8, kModuleBase = 120, kModuleImageSize = 124;
constexpr DWORD kEntryObject = 24;
constexpr DWORD kThreadStart = 92;

DWORD Get(const BYTE* record, DWORD offset)
{
    DWORD v;
    memcpy(&v, record + offset, sizeof v);
    return v;
}

void Put(BYTE* record, DWORD offset, DWORD value)
{
    InterlockedExchange(reinterpret_cast<volatile LONG*>(record + offset), static_cast<LONG>(value));
}

DWORD AddressOf(const void* p)
{
    return KAddressToWord(p);
}

class CWriterLock {
public:
    explicit CWriterLock(KernelBlock* block) : m_block(block)
    {
        while (InterlockedCompareExchange(&m_block->writer, 1, 0) != 0)
            Sleep(0);
    }
    ~CWriterLock() { InterlockedExchange(&m_block->writer, 0); }
    CWriterLock(const CWriterLock&) = delete;
    CWriterLock& operator=(const CWriterLock&) = delete;

private:
    KernelBlock* m_block;
};

// Room for the name in the block's arena, never given back (a reader may still hold an old
// one); null, no name, once the arena is full.
const wchar_t* CopyName(KernelBlock* block, const std::wstring& text)
{
    const size_t need = text.size() + 1;
    if (need > kNameArenaChars - block->namesUsed)
        return nullptr;
    wchar_t* name = block->names + block->namesUsed;
    text.copy(name, text.size());
    name[text.size()] = L'\0';
    block->namesUsed += static_cast<DWORD>(need);
    return name;
}

const wchar_t* NameAt(const KernelBlock* block, DWORD address)
{
    return static_cast<const wchar_t*>(KWordToAddress(address, sizeof(wchar_t), reinterpret_cast<UINT_PTR>(block->names),
                                                      sizeof block->names));
}

bool SameImage(const std::wstring& image, const std::wstring& wanted)
{
    if (_wcsicmp(image.c_str(), wanted.c_str()) == 0)
        return true;
    const size_t slash = image.find_last_of(L'\\');
    return wanted.find(L'\\') == std::wstring::npos && slash != std::wstring::npos
           && _wcsicmp(image.c_str() + slash + 1, wanted.c_str()) == 0;
}

void FillProcessesLocked(KernelBlock* block)
{
    const std::vector<SimDevice::Process> processes = SimDevice::ReadProcesses();
    for (DWORD i = 0; i < kKernelProcessSlots; ++i) {
        BYTE* slot = block->processTable + i * kKernelProcessSlotSize;
        if (i >= processes.size()) {
            Put(slot, kSlotInUse, 0);
            continue;
        }
        const SimDevice::Process& p = processes[i];
        const wchar_t* oldName = NameAt(block, Get(slot, kSlotName));
        if (Get(slot, kSlotInUse) && Get(slot, kSlotHandle) == p.handle && oldName && p.image == oldName)
            continue;
        Put(slot, kSlotInUse, 0);
        Put(slot, kSlotHandle, p.handle);
        Put(slot, kSlotName, AddressOf(CopyName(block, p.image)));
        Put(slot, kSlotInUse, AddressOf(slot)); // the slot's process object
    }
}

void FillModulesLocked(KernelBlock* block)
{
    const std::vector<SimDevice::Module> modules = SimDevice::ReadModules();
    std::vector<bool> present(block->moduleCount, false);
    for (const SimDevice::Module& m : modules) {
        DWORD found = block->moduleCount;
        for (DWORD i = 0; i < block->moduleCount; ++i) {
            const BYTE* record = block->modules + i * kKernelModuleSize;
            const wchar_t* name = NameAt(block, Get(record, kModuleName));
            if (name && m.image == name && Get(record, kModuleBase) == m.base) {
                found = i;
                break;
            }
        }
        if (found < block->moduleCount) {
            Put(block->modules + found * kKernelModuleSize, kModuleImageSize, m.size);
            present[found] = true;
            continue;
        }
        if (block->moduleCount >= kMaxModules)
            continue;
        BYTE* record = block->modules + block->moduleCount * kKernelModuleSize;
        Put(record, kModuleNext, 0);
        Put(record, kModuleName, AddressOf(CopyName(block, m.image)));
        Put(record, kModuleBase, m.base);
        Put(record, kModuleImageSize, m.size);
        SimDevice::RegisterModuleHandle(reinterpret_cast<HMODULE>(record), m.image);
        if (block->moduleCount > 0)
            Put(block->modules + (block->moduleCount - 1) * kKernelModuleSize, kModuleNext, AddressOf(record));
        ++block->moduleCount;
        present.push_back(true);
    }
    for (DWORD i = 0; i < present.size(); ++i)
        if (!present[i])
            Put(block->modules + i * kKernelModuleSize, kModuleImageSize, 0);
}

// Kept out of line: the packet path reads the block on every packet.
__attribute__((noinline)) KernelBlock* MakeBlock()
{
    auto* b = static_cast<KernelBlock*>(SimDevice::GetProcessWideBlock(L"KernelData", sizeof(KernelBlock),
                                                                       reinterpret_cast<void*>(kKernelBlockBase)));
    if (b && !b->initialized) {
        CWriterLock lock(b);
        if (!b->initialized) {
            b->tlsIndex = TlsAlloc();
            FillProcessesLocked(b);
            FillModulesLocked(b);
            InterlockedExchange(&b->initialized, 1);
        }
    }
    return b;
}

KernelBlock* GetBlock()
{
    static KernelBlock* const block = MakeBlock();
    return block;
}

// The block's TLS index once the block is made (TLS_OUT_OF_INDEXES before): the owner look-ups of
// the packet path read it without the block's one-time guard.
std::atomic<DWORD> g_contextIndex{TLS_OUT_OF_INDEXES};

// The thread's value of a TLS index, read from its thread block as TlsGetValue does but without
// its write of the last error, which costs as much as the rest of an owner look-up.
void* ThreadValue(DWORD index)
{
#if defined(__x86_64__)
    if (index < TLS_MINIMUM_AVAILABLE) {
        void* value;
        asm("movq %%gs:0x1480(,%1,8), %0" : "=r"(value) : "r"(static_cast<size_t>(index)));
        return value;
    }
#elif defined(__i386__)
    if (index < TLS_MINIMUM_AVAILABLE) {
        void* value;
        asm("movl %%fs:0xE10(,%1,4), %0" : "=r"(value) : "r"(index));
        return value;
    }
#endif
    return TlsGetValue(index);
}

ThreadContext* CurrentContext(KernelBlock* block)
{
    return block ? static_cast<ThreadContext*>(ThreadValue(block->tlsIndex)) : nullptr;
}

// The calling thread's context without a thread of its own, fastest once the block is made.
const ThreadContext* CurrentCallContext()
{
    const DWORD index = g_contextIndex.load(std::memory_order_acquire);
    if (index != TLS_OUT_OF_INDEXES)
        return static_cast<const ThreadContext*>(ThreadValue(index));
    KernelBlock* block = GetBlock();
    if (block)
        g_contextIndex.store(block->tlsIndex, std::memory_order_release);
    return CurrentContext(block);
}

// The calling thread's context, made on first use (on the process heap: the module that made it
// may be unloaded before the thread ends).
ThreadContext* EnsureContext(KernelBlock* block)
{
    ThreadContext* context = CurrentContext(block);
    if (context || !block)
        return context;
    context = static_cast<ThreadContext*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadContext)));
    if (context)
        TlsSetValue(block->tlsIndex, context);
    return context;
}

} // namespace

const KernelDataPage* GetKernelDataPage()
{
    static const KernelDataPage empty = {};
    KernelBlock* block = GetBlock();
    ThreadContext* context = EnsureContext(block);
    if (!context)
        return &empty;
    KernelDataPage& page = context->page;
    page.currentThread = context->slot ? kThreadHandleTag | (context->slot * kKernelHandleEntrySize) : 0;
    page.currentProcess = context->owner;
    page.handleTable = AddressOf(block->handleTable);
    page.handleTableSize = sizeof block->handleTable;
    page.processTable = AddressOf(block->processTable);
    page.moduleList = block->moduleCount ? AddressOf(block->modules) : 0;
    return &page;
}

HANDLE GetOwnerProcess()
{
    const ThreadContext* context = CurrentCallContext();
    return ULongToHandle(context ? context->owner : 0);
}

HANDLE GetCallerProcess()
{
    const ThreadContext* context = CurrentCallContext();
    return ULongToHandle(context ? context->caller : 0);
}

void GetCallProcesses(HANDLE* owner, HANDLE* caller)
{
    const ThreadContext* context = CurrentCallContext();
    *owner = ULongToHandle(context ? context->owner : 0);
    *caller = ULongToHandle(context ? context->caller : 0);
}

void NKDbgPrintfW(LPCWSTR format, ...)
{
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    vswprintf(text, 512, format, args);
    va_end(args);
    text[511] = L'\0';
    OutputDebugStringW(text);
}

void KernelSetCallContext(HANDLE owner, HANDLE caller, DWORD threadStart)
{
    KernelBlock* block = GetBlock();
    if (!block)
        return;
    ThreadContext* context = EnsureContext(block);
    if (!context)
        return;
    if (!context->slot) {
        CWriterLock lock(block);
        // Slot 0 stays unused, so no thread handle masks to the table's first entry.
        for (DWORD i = 1; i < kMaxThreads; ++i) {
            BYTE* entry = block->handleTable + i * kKernelHandleEntrySize;
            if (!Get(entry, kEntryObject)) {
                context->slot = i;
                Put(entry, kEntryObject, AddressOf(block->threads + i * kKernelThreadObjectSize));
                break;
            }
        }
    }
    context->owner = HandleToULong(owner);
    context->caller = HandleToULong(caller);
    if (context->slot)
        Put(block->threads + context->slot * kKernelThreadObjectSize, kThreadStart, threadStart);
}

void KernelClearCallContext()
{
    KernelBlock* block = GetBlock();
    ThreadContext* context = CurrentContext(block);
    if (!context)
        return;
    if (context->slot) {
        CWriterLock lock(block);
        Put(block->threads + context->slot * kKernelThreadObjectSize, kThreadStart, 0);
        Put(block->handleTable + context->slot * kKernelHandleEntrySize, kEntryObject, 0);
    }
    TlsSetValue(block->tlsIndex, nullptr);
    HeapFree(GetProcessHeap(), 0, context);
}

void KernelRefreshDataPage()
{
    KernelBlock* block = GetBlock();
    if (!block)
        return;
    CWriterLock lock(block);
    FillProcessesLocked(block);
    FillModulesLocked(block);
}

DWORD KernelGetModuleStartAddress(const std::wstring& image)
{
    if (image.empty())
        return 0;
    for (const SimDevice::Module& m : SimDevice::ReadModules())
        if (SameImage(m.image, image))
            return m.base + (m.size > 0x20 ? 0x10 : 0);
    return 0;
}

DWORD KernelGetProcessHandle(const std::wstring& image)
{
    if (image.empty())
        return 0;
    for (const SimDevice::Process& p : SimDevice::ReadProcesses())
        if (SameImage(p.image, image))
            return p.handle;
    return 0;
}
