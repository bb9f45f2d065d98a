// pktinject: hands one frame to the packet injector of a process whose network stack logs
// packets (the service, or a test), and waits until it was counted.
#include <windows.h>
#include "TextFile.h"
#include "KernelData.h"
#include "PacketInjector.h"
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

using namespace NdisInjector;

namespace {

const wchar_t kUsage[] =
    L"usage: pktinject [--pid N] [--entry ENTRY] [--adapter NAME] [--medium NAME] [--protocol NAME]\n"
    L"                 [--owner PROCESS] [--caller PROCESS|none] [--module IMAGE] [--split N,N,...]\n"
    L"                 --frame HEX\n"
    L"  ENTRY    tx-contig, rx-contig (default), tx-ndis, tx-ndis-wan, receive-packets, ndis-send\n"
    L"  PROCESS  a simulated process: its image (path or file name) or its handle (0x...)\n"
    L"  --module the simulated module whose code started the sending thread\n"
    L"  --split  buffer sizes of the packet (the rest in a last buffer)\n"
    L"  The caller defaults to the owner for the sending entries and to none for receiving ones.\n";

// The sends flag picks the default caller in wmain: the owner for a sending entry, none otherwise.
struct EntryName {
    const wchar_t* name;
    DWORD entry;
    bool sends;
};

// wmain takes its default from index 1, so rx-contig must stay second.
const EntryName kEntries[] = {
    {L"tx-contig", ENTRY_TX_CONTIG, true},           {L"rx-contig", ENTRY_RX_CONTIG, false},
    {L"tx-ndis", ENTRY_TX_NDIS, true},               {L"tx-ndis-wan", ENTRY_TX_NDIS_WAN, true},
    {L"receive-packets", ENTRY_RECEIVE_PACKETS, false}, {L"ndis-send", ENTRY_NDIS_SEND, true},
};

// Tries "none", then a number, then an image name. Only "none" or a number can give handle 0 with
// success; a lookup that yields 0 is a failure.
bool ParseProcess(const std::wstring& text, DWORD& handle)
{
    if (text == L"none") {
        handle = 0;
        return true;
    }
    wchar_t* end = nullptr;
    const unsigned long number = wcstoul(text.c_str(), &end, 0);
    // The whole text must be a number, so "7zip.exe" stops at the z and goes on to the image
    // lookup. Base 0 takes both "500" and "0x1F4" as 500.
    if (end && *end == L'\0' && !text.empty()) {
        handle = static_cast<DWORD>(number);
        return true;
    }
    handle = KernelGetProcessHandle(text);
    return handle != 0;
}

// Returns the exit code for bad arguments and failed lookups, so that wmain can report and leave
// in one statement.
int Fail(const wchar_t* message, const std::wstring& detail = L"")
{
    fwprintf(stderr, L"pktinject: %ls%ls\n", message, detail.c_str());
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    DWORD pid = 0;
    const EntryName* entry = &kEntries[1];
    Call call;
    std::wstring owner, caller, module;
    std::vector<BYTE> frame;
    std::vector<size_t> split;
    bool haveFrame = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        // Each option takes a value, so one at the end of the line without it leads to the usage
        // text.
        if (i + 1 >= argc)
            return Fail(kUsage);
        const std::wstring value = argv[++i];
        if (option == L"--pid") {
            pid = wcstoul(value.c_str(), nullptr, 0);
        } else if (option == L"--entry") {
            // Cleared first, so that an unknown name is not mistaken for the default or for an
            // earlier --entry.
            entry = nullptr;
            for (const EntryName& e : kEntries)
                if (value == e.name)
                    entry = &e;
            if (!entry)
                return Fail(L"unknown entry ", value);
        } else if (option == L"--adapter") {
            call.adapter = value;
        } else if (option == L"--medium") {
            call.medium = value;
        } else if (option == L"--protocol") {
            call.protocol = value;
        } else if (option == L"--owner") {
            owner = value;
        } else if (option == L"--caller") {
            caller = value;
        } else if (option == L"--module") {
            module = value;
        } else if (option == L"--split") {
            // "14,20" yields 14 at offset 0 and 20 at offset 3, then at becomes 6, past the length
            // of 5, and the loop ends. Because of the <=, a trailing comma adds a last size of 0.
            // A second --split appends to the first.
            for (size_t at = 0; at <= value.size();) {
                const size_t comma = value.find(L',', at);
                split.push_back(wcstoul(value.substr(at, comma - at).c_str(), nullptr, 10));
                at = comma == std::wstring::npos ? value.size() + 1 : comma + 1;
            }
        } else if (option == L"--frame") {
            if (!ParseHexBytes(value, frame))
                return Fail(L"the frame is not hex: ", value);
            haveFrame = true;
        } else {
            return Fail(kUsage);
        }
    }
    if (!haveFrame)
        return Fail(kUsage);

    // Resolved after the loop, so the options may come in any order.
    call.entry = entry->entry;
    // The owner has to be resolved before the caller, whose default copies its handle.
    if (!owner.empty() && !ParseProcess(owner, call.owner))
        return Fail(L"no simulated process ", owner);
    if (!caller.empty()) {
        if (!ParseProcess(caller, call.caller))
            return Fail(L"no simulated process ", caller);
    } else {
        call.caller = entry->sends ? call.owner : 0;
    }
    // The assignment is meant: the start address is stored and tested at once, and 0 means that
    // the module was not found.
    if (!module.empty() && !(call.threadStart = KernelGetModuleStartAddress(module)))
        return Fail(L"no simulated module ", module);
    Packet packet;
    size_t at = 0;
    for (size_t size : split) {
        // A frame of 60 bytes with sizes 14,100 gives buffers of 14 and 46 bytes.
        const size_t n = at + size <= frame.size() ? size : frame.size() - at;
        packet.buffers.emplace_back(frame.begin() + at, frame.begin() + at + n);
        at += n;
    }
    // Takes the bytes the sizes left over: 60 bytes with a single size of 14 add a buffer of 46,
    // while 14,46 adds none. Without --split the whole frame goes here, and even an empty frame
    // gets one buffer.
    if (at < frame.size() || packet.buffers.empty())
        packet.buffers.emplace_back(frame.begin() + at, frame.end());
    call.packets.push_back(packet);

    HWND injector = FindInjectorWindow(pid);
    if (!injector)
        return Fail(L"no process with packet logging on");
    // One call was handed over, so 1 is the full count. A refusal exits with 1, apart from the 2
    // that Fail returns.
    if (SendBatch(injector, {call}) != 1) {
        fwprintf(stderr, L"pktinject: the injector refused the frame\n");
        return 1;
    }
    return 0;
}
