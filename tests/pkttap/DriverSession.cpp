// The driver session of the tests.
#include "DriverSession.h"
#include "DeviceManager.h"
#include "SimAdapters.h"
#include "SimDevice.h"
#include "Frames.h"
#include "TestSupport.h"
#include "../../sources/PktTap/PktTapIoctl.h"

namespace TestDevice {

namespace {

void AddProcess(const wchar_t* key, const wchar_t* image, DWORD handle)
{
    const std::wstring path = std::wstring(L"Software\\LinktallySim\\Processes\\") + key;
    SimDevice::WriteString(path.c_str(), L"Image", image);
    SimDevice::WriteDword(path.c_str(), L"Handle", handle);
}

void AddModule(const wchar_t* key, const wchar_t* image, DWORD base, DWORD size)
{
    const std::wstring path = std::wstring(L"Software\\LinktallySim\\Modules\\") + key;
    SimDevice::WriteString(path.c_str(), L"Image", image);
    SimDevice::WriteDword(path.c_str(), L"Base", base);
    SimDevice::WriteDword(path.c_str(), L"Size", size);
}

} // namespace

// Reads the stored list, appends one entry and writes the whole list back, so the Wi-Fi adapter
// stays. Call it after Seed, which writes a list holding only the Wi-Fi adapter.
void AddRndisAdapter()
{
    std::vector<SimNet::Adapter> adapters = SimNet::ReadAdapters();
    SimNet::Adapter rndis;
    rndis.name = L"rndisfn1";
    rndis.description = L"USB network link";
    rndis.address.assign(kRndisMac.b, kRndisMac.b + 6);
    adapters.push_back(rndis);
    SimNet::WriteAdapters(adapters);
}

std::wstring WifiKey()
{
    return L"Software\\Orn Labs\\Orn Linktally\\ConnSettings\\WiFi";
}

std::wstring UsbKey()
{
    return L"Software\\Orn Labs\\Orn Linktally\\ConnSettings\\USB";
}

// The simulated device lives in the registry and outlasts a test, so the process and module trees
// are deleted before they are filled again. Otherwise entries left by an earlier test could still
// be found.
void Seed()
{
    SimDevice::DeleteTree(L"Software\\LinktallySim\\Processes");
    SimDevice::DeleteTree(L"Software\\LinktallySim\\Modules");
    SimDevice::DeleteTree(L"Software\\LinktallySim\\Cxport");
    AddProcess(L"services", L"\\Windows\\services.exe", kServices);
    AddProcess(L"shell", L"shell32.exe", kShell);
    AddProcess(L"device", L"\\Windows\\device.exe", kDevice);
    AddProcess(L"browser", L"\\Windows\\iexplore.exe", kBrowser);
    AddProcess(L"mail", L"\\Windows\\tmail.exe", kMail);
    // The two ranges, 0x03F00000 to 0x03F3FFFF and 0x03E00000 to 0x03E1FFFF, do not overlap, so a
    // thread start address lies in at most one module. A low address such as 0x100 lies in
    // neither.
    AddModule(L"tcpstk", kNetworkModule, 0x03F00000, 0x40000);
    AddModule(L"wzcsvc", kWirelessModule, 0x03E00000, 0x20000);

    SimNet::Adapter wifi;
    wifi.name = kWifiAdapter;
    wifi.description = L"Wireless LAN";
    wifi.address.assign(kDeviceWifiMac.b, kDeviceWifiMac.b + 6);
    wifi.ipAddresses = {L"10.0.0.2/255.255.255.0"};
    wifi.type = 71;
    SimNet::WriteAdapters({wifi});

    TestSupport::ResetProductKey();
    TestSupport::SetRegDword(WifiKey().c_str(), L"Present", 1);
    TestSupport::SetRegDword(WifiKey().c_str(), L"enabled", 1);
    // The stored address equals the one given to the adapter above, so frames built with
    // kDeviceWifiMac agree with both.
    TestSupport::SetRegBinary(WifiKey().c_str(), L"mac_address", std::vector<uint8_t>(kDeviceWifiMac.b, kDeviceWifiMac.b + 6));
}

} // namespace TestDevice

CNoticeWindow::CNoticeWindow()
{
    // The static initializer registers the window class once per process, however many windows the
    // tests make; registering the same name again would fail.
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = WndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LtlyTestNoticeWindow";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    m_hwnd = CreateWindowExW(0, L"LtlyTestNoticeWindow", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    // Messages sent during creation arrive before this pointer is set, so WndProc finds null and
    // leaves them to DefWindowProcW.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CNoticeWindow::~CNoticeWindow()
{
    Destroy();
}

// Clearing the handle lets a test destroy the window early and the destructor call this again
// without effect. Windows requires the call to come from the thread that created the window.
void CNoticeWindow::Destroy()
{
    if (m_hwnd) {
        // DestroyWindow still sends messages to WndProc, which must no longer reach this object.
        SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
}

LRESULT CALLBACK CNoticeWindow::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<CNoticeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && (msg == PKT_FIRST_COUNTER_MESSAGE || msg == PKT_COUNTER_UPDATE_MESSAGE)) {
        // Recorded before the callback runs, so onNotice can read its own notice with
        // notices.back().
        self->notices.push_back({msg, lParam});
        if (self->onNotice)
            self->onNotice();
        // Read after the callback, so onNotice can still change the answer that goes back to the
        // sender.
        return self->answer;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Logging has to be on before the window is registered. A null window skips registration. When
// only registration fails, logging stays on until Stop is called.
bool CDriverSession::Start(HWND window)
{
    if (!PktIoControl(IOCTL_PKT_START, nullptr, 0))
        return false;
    return window == nullptr || RegisterPktWindow(window);
}

void CDriverSession::Stop()
{
    PktIoControl(IOCTL_PKT_STOP, nullptr, 0);
}

DWORD CDriverSession::Inject(const std::vector<NdisInjector::Call>& calls)
{
    HWND injector = NdisInjector::FindInjectorWindow(GetCurrentProcessId());
    return NdisInjector::SendBatch(injector, calls);
}

// Taking the counters also resets them, so a second call without traffic between returns no bytes.
// The list address comes from the recorded notices; clearing those makes the result empty.
std::vector<TrafficSample> CDriverSession::Drain(const CNoticeWindow& window)
{
    std::vector<TrafficSample> samples;
    const TrafficCounterList* list = nullptr;
    for (const CNoticeWindow::Notice& n : window.notices)
        if (n.message == PKT_FIRST_COUNTER_MESSAGE) {
            list = reinterpret_cast<const TrafficCounterList*>(n.list);
            break;
        }
    // Without a first-counter notice, the oldest update notice serves, since both kinds carry the
    // address of the list.
    if (!list && !window.notices.empty())
        list = reinterpret_cast<const TrafficCounterList*>(window.notices.front().list);
    if (!list)
        return samples;
    TakePktCounters(list, samples);
    return samples;
}

NdisInjector::Call RxFrame(const std::wstring& adapter, const std::wstring& medium, const std::vector<BYTE>& frame,
                           DWORD owner)
{
    NdisInjector::Call call = NdisInjector::MakeFrameCall(NdisInjector::ENTRY_RX_CONTIG, adapter, medium, frame);
    call.owner = owner;
    return call;
}

// The caller starts equal to the owner, as for a packet sent within its owner's own call. A test
// of other cases overwrites caller afterwards, with 0 for no process's call.
NdisInjector::Call TxFrame(DWORD entry, const std::wstring& adapter, const std::vector<BYTE>& frame, DWORD owner)
{
    NdisInjector::Call call = NdisInjector::MakeFrameCall(entry, adapter, L"802.3", frame);
    call.protocol = L"PPP";
    call.owner = owner;
    call.caller = owner;
    return call;
}

// A 60-byte frame with sizes 14 and 20 gives buffers of 14, 20 and 26 bytes. With sizes 14 and 100
// it gives 14 and 46, and no last buffer.
NdisInjector::Packet SplitPacket(const std::vector<BYTE>& frame, const std::vector<size_t>& sizes)
{
    NdisInjector::Packet packet;
    size_t at = 0;
    for (size_t size : sizes) {
        // Clamping keeps at from passing the frame's end, so the subtraction cannot wrap. Sizes
        // left over after the end add empty buffers.
        const size_t n = at + size <= frame.size() ? size : frame.size() - at;
        packet.buffers.emplace_back(frame.begin() + at, frame.begin() + at + n);
        at += n;
    }
    if (at < frame.size())
        packet.buffers.emplace_back(frame.begin() + at, frame.end());
    return packet;
}

// Drops the zeroed counters that a reset keeps in the list, and preserves the order of the rest.
std::vector<TrafficSample> WithBytes(const std::vector<TrafficSample>& samples)
{
    std::vector<TrafficSample> result;
    for (const TrafficSample& s : samples)
        if (s.sent || s.received)
            result.push_back(s);
    return result;
}

Totals SumOf(const std::vector<TrafficSample>& samples, DWORD connectionId)
{
    Totals t;
    for (const TrafficSample& s : samples)
        if (s.connectionId == connectionId) {
            t.sent += s.sent;
            t.received += s.received;
        }
    return t;
}
