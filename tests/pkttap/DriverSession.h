// The packet-logging driver in the test process, reached as the service reaches it: registered,
// opened and controlled through the device manager, with a hidden window in slot A that
// receives its notices, and frames handed to the network stand-in's injector.
#pragma once
#include <windows.h>
#include "PacketInjector.h"
#include "PacketLogging.h"
#include "PcapTotals.h"
#include <functional>
#include <string>
#include <vector>

// The simulated device of these tests.
namespace TestDevice {

inline constexpr DWORD kServices = 0x11000010;
inline constexpr DWORD kShell = 0x11000020;
inline constexpr DWORD kDevice = 0x11000030;
inline constexpr DWORD kBrowser = 0x11000040;
inline constexpr DWORD kMail = 0x11000050;
inline constexpr wchar_t kNetworkModule[] = L"\\Windows\\tcpstk.dll";
inline constexpr wchar_t kWirelessModule[] = L"\\Windows\\wzcsvc.dll";
inline constexpr wchar_t kWifiAdapter[] = L"WLAN1";

// Processes (the three system processes, a browser and a mail program), two modules of the
// device process, the Wi-Fi adapter, and the product's connection settings: Wi-Fi present,
// counted and with its address stored, no USB subkey.
void Seed();
// Adds the USB network link "rndisfn1" to the adapters.
void AddRndisAdapter();
// Settings keys of the connection settings.
std::wstring WifiKey();
std::wstring UsbKey();

} // namespace TestDevice

// A hidden window that records the driver's notices and answers them.
class CNoticeWindow {
public:
    struct Notice {
        UINT message;
        LPARAM list;
    };

    CNoticeWindow();
    ~CNoticeWindow();
    CNoticeWindow(const CNoticeWindow&) = delete;
    CNoticeWindow& operator=(const CNoticeWindow&) = delete;

    HWND Handle() const { return m_hwnd; }
    void Destroy();

    std::vector<Notice> notices;
    LRESULT answer = 1;
    // Runs inside the handler of each notice, before it answers.
    std::function<void()> onNotice;

private:
    static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    HWND m_hwnd = nullptr;
};

class CDriverSession {
public:
    // Switches logging on (the driver library is loaded and held by the network stack) and
    // registers the window. False when any step fails.
    bool Start(HWND window);
    // Switches logging off, so the library is unloaded at the end of the call's cycle.
    void Stop();

    // Hands the calls to the injector of this process; the number of calls made.
    DWORD Inject(const std::vector<NdisInjector::Call>& calls);
    DWORD Inject(const NdisInjector::Call& call) { return Inject(std::vector<NdisInjector::Call>{call}); }
    // The driver's counters, taken as the service's drain takes them (the list from the first
    // notice), or none when there was no notice yet.
    std::vector<TrafficSample> Drain(const CNoticeWindow& window);
};

// Building calls.
NdisInjector::Call RxFrame(const std::wstring& adapter, const std::wstring& medium, const std::vector<BYTE>& frame,
                           DWORD owner = TestDevice::kDevice);
NdisInjector::Call TxFrame(DWORD entry, const std::wstring& adapter, const std::vector<BYTE>& frame,
                           DWORD owner = TestDevice::kBrowser);
// A packet of the frame's bytes cut into buffers of the given sizes (the rest in a last one).
NdisInjector::Packet SplitPacket(const std::vector<BYTE>& frame, const std::vector<size_t>& sizes);

// Samples that carry bytes, and the sums of one connection.
std::vector<TrafficSample> WithBytes(const std::vector<TrafficSample>& samples);
Totals SumOf(const std::vector<TrafficSample>& samples, DWORD connectionId);
