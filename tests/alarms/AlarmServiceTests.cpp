// Alarms in the running service: alarms written to the registry as the main application writes
// them, traffic handed to the service, and what it records (State and LastOccurs in the alarm's
// own key, the shell notifications of the simulated device) and whom it tells.
#include "Alarms.h"
#include "ReportClient.h"
#include "ServiceHarness.h"
#include "Shell.h"
#include "SrvProtocol.h"
#include "TariffPeriods.h"
#include "TimeLib.h"
#include <gtest/gtest.h>
#include <memory>

using namespace TestSupport;
using namespace ServiceHarness;

namespace {

constexpr wchar_t kDataFolder[] = L"\\LtlyTest\\alarms";
constexpr DWORD kWitnessOrder = 1;
constexpr DWORD kMiB = 1048576;

enum : DWORD { DAY = 0, WEEK = 1, BILLING_MONTH = 2 };
enum : DWORD { KB = 0, MB = 1, GB = 2, PERCENT = 3, MONEY = 4 };

std::wstring AlarmKey(const std::wstring& name)
{
    return std::wstring(kAlarmsKey) + L"\\" + name;
}

// An alarm as the alarm editor saves it: switched on, state new.
void WriteAlarm(const std::wstring& name, const std::wstring& connection, DWORD period, DWORD type, DWORD threshold)
{
    const std::wstring key = AlarmKey(name);
    SetRegString(key.c_str(), L"Connection", connection);
    SetRegDword(key.c_str(), L"Period", period);
    SetRegDword(key.c_str(), L"ThresholdType", type);
    SetRegDword(key.c_str(), L"Threshold", threshold);
    SetRegDword(key.c_str(), L"Enabled", 1);
    SetRegDword(key.c_str(), L"State", 0);
    SetRegDword(key.c_str(), L"LastOccurs", 0);
}

std::optional<DWORD> AlarmValue(const std::wstring& name, LPCWSTR value)
{
    return GetRegDword(AlarmKey(name).c_str(), value);
}

DWORD NotificationCount()
{
    return GetRegDword(kNotificationRecordKey, L"SHNotificationAdd").value_or(0);
}

// A value of the newest recorded notification.
std::wstring LastNotificationString(LPCWSTR value)
{
    const DWORD last = GetRegDword(kNotificationRecordKey, L"Last").value_or(0);
    const std::wstring key = std::wstring(kNotificationRecordKey) + L"\\" + std::to_wstring(last);
    return GetRegString(key.c_str(), value).value_or(L"");
}

DWORD LastNotificationDword(LPCWSTR value)
{
    const DWORD last = GetRegDword(kNotificationRecordKey, L"Last").value_or(0);
    const std::wstring key = std::wstring(kNotificationRecordKey) + L"\\" + std::to_wstring(last);
    return GetRegDword(key.c_str(), value).value_or(0xFFFFFFFF);
}

void SaveTariff(const std::wstring& connection, int64_t inclusive, DWORD dataUnit, DWORD price, DWORD monthlyPrice)
{
    TariffPeriod period;
    period.time_start = T(2009, 1, 1);
    period.params.inclusive = inclusive;
    period.params.data_unit = dataUnit;
    period.params.peak_price_data = price;
    period.params.offpeak_price_data = price;
    period.params.monthly_price = monthlyPrice;
    period.params.billing_month_start = 1;
    ASSERT_TRUE(SaveConnectionTariff(connection, period));
}

class AlarmServiceTest : public testing::Test {
protected:
    void SetUp() override { DeleteRegistryTree(kNotificationRecordKey); }
    void TearDown() override
    {
        m_witness.reset();
        m_service.reset();
        DeleteRegistryTree(kNotificationRecordKey);
    }

    // An empty installation whose service clock stands at `now`; alarms and tariffs are written
    // between this and Start.
    void Prepare(const wchar_t* now)
    {
        m_service = std::make_unique<CServiceUnderTest>(kDataFolder, now);
        m_service->PrepareInstallation();
    }

    // Starts the service with a report that counts every new "usb" sample: its change notices
    // tell the test that a drain has ended, and with it the alarms' notifications.
    void Start()
    {
        ASSERT_NE(nullptr, m_service->Start());
        m_witness = std::make_unique<CReportClient>();
        m_witness->Order(m_service->Window(), MakeDefinition(L"", PERIOD_SINCE_ORDER), REPORT_ROWS_TOTALS,
                         kWitnessOrder);
        ASSERT_EQ(1u, m_witness->AnswerCount(kWitnessOrder));
    }

    void Restart()
    {
        m_service->Kill();
        Start();
    }

    // Samples, then the drain that follows them.
    void Count(std::initializer_list<std::pair<DWORD, DWORD>> samples, DWORD connection = kUsbId)
    {
        PumpMessages();
        const size_t mark = m_witness->ChangeCount(kWitnessOrder);
        for (const auto& [time, bytes] : samples)
            ASSERT_TRUE(m_service->SendSample(connection, kTmailHandle, time, bytes, 0));
        ASSERT_TRUE(PumpUntil([&] { return m_witness->ChangeCount(kWitnessOrder) > mark; }, kWaitMs));
    }

    // Tells the service the alarms changed, as the Alarms view and the editor do. They post it;
    // the test sends it, so its handling has ended when the call returns (a sent message would
    // overtake a posted one).
    void AlarmsChanged(WPARAM position, LPARAM operation)
    {
        ASSERT_TRUE(m_service->Send(SRV_ALARM_CHANGED_MESSAGE, position, operation));
    }

    void SetAlarmsView(HWND view)
    {
        ASSERT_TRUE(m_service->Send(SRV_ALARMS_VIEW_MESSAGE, reinterpret_cast<WPARAM>(view), 0));
    }

    std::unique_ptr<CServiceUnderTest> m_service;
    std::unique_ptr<CReportClient> m_witness;
};

// The Alarms view of the test: counts the service's ALARM_FIRED_MESSAGE.
class CAlarmsViewWindow {
public:
    CAlarmsViewWindow()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LtlyTestAlarmsView";
        RegisterClassW(&wc);
        m_window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                                   nullptr);
        s_fired = 0;
    }
    ~CAlarmsViewWindow() { Destroy(); }
    void Destroy()
    {
        if (m_window)
            DestroyWindow(m_window);
        m_window = nullptr;
    }
    HWND Window() const { return m_window; }
    static int Fired() { return s_fired; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == ALARM_FIRED_MESSAGE) {
            ++s_fired;
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    static inline int s_fired = 0;
};

} // namespace

TEST_F(AlarmServiceTest, MbAlarmFiresOnceWhenTrafficCrossesItAndNotAgainInItsPeriod)
{
    Prepare(L"2009-03-15 10:00:00");
    WriteAlarm(L"1", L"usb", DAY, MB, 1);
    Start();
    EXPECT_EQ(1u, AlarmValue(L"1", L"State")) << "evaluated, not crossed";

    Count({{T(2009, 3, 15, 9, 0, 0), 600000}, {T(2009, 3, 15, 9, 30, 0), 448576}});
    EXPECT_EQ(1u, AlarmValue(L"1", L"State")) << "exactly 1 MB is not above it";
    EXPECT_EQ(0u, NotificationCount());

    Count({{T(2009, 3, 15, 9, 45, 0), 1}});
    EXPECT_EQ(2u, AlarmValue(L"1", L"State"));
    EXPECT_EQ(T(2009, 3, 15, 10, 0, 0), AlarmValue(L"1", L"LastOccurs"));
    ASSERT_EQ(1u, NotificationCount());
    EXPECT_EQ(10u, LastNotificationDword(L"Id"));
    EXPECT_EQ(L"{01C0F236-9E11-463E-8552-2D43238520E5}", LastNotificationString(L"Clsid"));
    EXPECT_EQ(0x1B1u, LastNotificationDword(L"Priority"));
    EXPECT_EQ(0u, LastNotificationDword(L"Duration"));
    EXPECT_EQ(1u, LastNotificationDword(L"Icon")) << "icon 127 of the resource library";
    EXPECT_EQ(HandleToULong(m_service->Window()), LastNotificationDword(L"Sink"));
    EXPECT_EQ(L"Traffic alarm", LastNotificationString(L"Title"));
    EXPECT_EQ(L"Dismiss", LastNotificationString(L"SoftKey1"));
    EXPECT_EQ(40025u, LastNotificationDword(L"SoftKey1Cmd"));
    EXPECT_EQ(L"", LastNotificationString(L"SoftKey2"));
    EXPECT_EQ(L"usb: daily traffic over 1 MB", LastNotificationString(L"Text"));

    Count({{T(2009, 3, 15, 9, 50, 0), 5000000}});
    EXPECT_EQ(1u, NotificationCount()) << "fired once in its period";
    // A reset within the day (the connection settings changed) keeps it fired.
    ASSERT_TRUE(m_service->Send(SRV_CONN_SETTINGS_CHANGED_MESSAGE, 0, 0));
    EXPECT_EQ(2u, AlarmValue(L"1", L"State"));
    EXPECT_EQ(1u, NotificationCount());
    // A restart within the same day reads the alarm as fired and leaves it so.
    Restart();
    Count({{T(2009, 3, 15, 9, 55, 0), 100}});
    EXPECT_EQ(2u, AlarmValue(L"1", L"State"));
    EXPECT_EQ(T(2009, 3, 15, 10, 0, 0), AlarmValue(L"1", L"LastOccurs"));
    EXPECT_EQ(1u, NotificationCount());
}

TEST_F(AlarmServiceTest, KbAlarmFiresOnTheByteAboveItsLimit)
{
    Prepare(L"2009-03-15 10:00:00");
    WriteAlarm(L"1", L"usb", DAY, KB, 10);
    Start();
    Count({{T(2009, 3, 15, 9, 0, 0), 10240}});
    EXPECT_EQ(1u, AlarmValue(L"1", L"State"));
    ASSERT_TRUE(m_service->SendSample(kUsbId, kTmailHandle, T(2009, 3, 15, 9, 1, 0), 1, 0));
    EXPECT_EQ(2u, AlarmValue(L"1", L"State")) << "10241 bytes";
    EXPECT_EQ(0u, NotificationCount()) << "told once the counting is over, after the drain";
    EXPECT_TRUE(PumpUntil([] { return NotificationCount() == 1; }, kWaitMs));
}

TEST_F(AlarmServiceTest, PercentAlarmUsesTheFirstTariffPeriodsIncludedVolume)
{
    // April has 30 days: half of 30 MiB over the month is 524288 bytes a day.
    Prepare(L"2009-04-15 10:00:00");
    SaveTariff(L"usb", 30 * kMiB, 1, 0, 0);
    WriteAlarm(L"1", L"usb", DAY, PERCENT, 50);
    WriteAlarm(L"2", L"wifi", DAY, PERCENT, 1); // no tariff period: it cannot fire
    Start();
    Count({{T(2009, 4, 15, 9, 0, 0), 524288}});
    EXPECT_EQ(1u, AlarmValue(L"1", L"State"));
    Count({{T(2009, 4, 15, 9, 1, 0), 1}});
    EXPECT_EQ(2u, AlarmValue(L"1", L"State"));

    Count({{T(2009, 4, 15, 9, 2, 0), 100 * kMiB}}, kWifiId);
    EXPECT_EQ(1u, AlarmValue(L"2", L"State"));
    EXPECT_EQ(0u, AlarmValue(L"2", L"LastOccurs"));
    EXPECT_EQ(1u, NotificationCount());
    EXPECT_EQ(L"usb: daily traffic over 50 %", LastNotificationString(L"Text"));
}

TEST_F(AlarmServiceTest, MoneyAlarmUsesThePricedCostAndTheFeeOnlyForItsBillingMonth)
{
    // 10 hundredths a KB and a monthly fee of 5.00.
    Prepare(L"2009-03-15 10:00:00");
    SaveTariff(L"usb", 0, 1024, 10, 500);
    Start();
    Count({{T(2009, 3, 15, 9, 0, 0), 20 * 1024}}); // 2.00 counted before the alarms exist

    WriteAlarm(L"1", L"usb", BILLING_MONTH, MONEY, 6);
    WriteAlarm(L"2", L"usb", DAY, MONEY, 6);
    AlarmsChanged(1, 1);
    EXPECT_EQ(2u, AlarmValue(L"1", L"State")) << "2.00 and the fee of 5.00 pass 6 as the alarm is made";
    EXPECT_EQ(1u, AlarmValue(L"2", L"State")) << "a day alarm counts no fee";
    EXPECT_EQ(1u, NotificationCount());

    Count({{T(2009, 3, 15, 9, 10, 0), 40 * 1024}});
    EXPECT_EQ(1u, AlarmValue(L"2", L"State")) << "6.00 is not above 6";
    Count({{T(2009, 3, 15, 9, 20, 0), 1024}});
    EXPECT_EQ(2u, AlarmValue(L"2", L"State")) << "6.10";
    EXPECT_EQ(2u, NotificationCount());
    EXPECT_NE(std::wstring::npos, LastNotificationString(L"Text").find(L"usb: daily cost over "));
}

TEST_F(AlarmServiceTest, AddingDeletingAndEditingAlarmsNeverWritesIntoAnotherAlarmsKey)
{
    Prepare(L"2009-03-15 10:00:00");
    WriteAlarm(L"1", L"usb", DAY, KB, 100);
    WriteAlarm(L"2", L"usb", DAY, KB, 5);
    WriteAlarm(L"3", L"usb", DAY, KB, 100);
    Start();

    // Positions count from the newest: deleting "1" and adding "4" moves every position.
    DeleteRegistryTree(AlarmKey(L"1").c_str());
    AlarmsChanged(3, 2);
    WriteAlarm(L"4", L"usb", DAY, KB, 8);
    AlarmsChanged(1, 1);
    Count({{T(2009, 3, 15, 9, 0, 0), 6144}});
    EXPECT_EQ(2u, AlarmValue(L"2", L"State"));
    EXPECT_EQ(T(2009, 3, 15, 10, 0, 0), AlarmValue(L"2", L"LastOccurs"));
    EXPECT_EQ(1u, AlarmValue(L"3", L"State"));
    EXPECT_EQ(1u, AlarmValue(L"4", L"State"));
    EXPECT_EQ(0u, AlarmValue(L"4", L"LastOccurs"));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"1").c_str())) << "a deleted alarm's key is never made again";

    // The newest first: "4" then "3"; deleting "2" (position 3) and crossing "4".
    DeleteRegistryTree(AlarmKey(L"2").c_str());
    AlarmsChanged(3, 2);
    Count({{T(2009, 3, 15, 9, 5, 0), 3072}});
    EXPECT_EQ(2u, AlarmValue(L"4", L"State"));
    EXPECT_EQ(1u, AlarmValue(L"3", L"State"));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"2").c_str()));

    // The editor saves "3" with a lower threshold and a new state: crossed as it is made again.
    WriteAlarm(L"3", L"usb", DAY, KB, 1);
    AlarmsChanged(2, 0);
    EXPECT_EQ(2u, AlarmValue(L"3", L"State"));
    EXPECT_EQ(3u, NotificationCount());
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"1").c_str()));
    EXPECT_FALSE(RegKeyExists(AlarmKey(L"2").c_str()));
}

TEST_F(AlarmServiceTest, OpenAlarmsViewGetsTheMessageInsteadOfTheBubble)
{
    Prepare(L"2009-03-15 10:00:00");
    WriteAlarm(L"1", L"usb", DAY, KB, 1);
    WriteAlarm(L"2", L"usb", DAY, KB, 3);
    WriteAlarm(L"3", L"usb", DAY, KB, 5);
    Start();
    CAlarmsViewWindow view;
    SetAlarmsView(view.Window());
    Count({{T(2009, 3, 15, 9, 0, 0), 2048}});
    EXPECT_TRUE(PumpUntil([] { return CAlarmsViewWindow::Fired() == 1; }, kWaitMs));
    EXPECT_EQ(2u, AlarmValue(L"1", L"State"));
    EXPECT_EQ(0u, NotificationCount());

    // A view that went away without saying so gets nothing: the bubble shows instead.
    view.Destroy();
    Count({{T(2009, 3, 15, 9, 1, 0), 2048}});
    EXPECT_EQ(2u, AlarmValue(L"2", L"State"));
    EXPECT_EQ(1u, NotificationCount());

    // And so it does once the view said it closed.
    SetAlarmsView(nullptr);
    Count({{T(2009, 3, 15, 9, 2, 0), 2048}});
    EXPECT_EQ(2u, AlarmValue(L"3", L"State"));
    EXPECT_EQ(2u, NotificationCount());
    EXPECT_EQ(1, CAlarmsViewWindow::Fired());
}

TEST_F(AlarmServiceTest, DayAlarmReArmsAtMidnightAndWeekAlarmOnceItsFiringLeftTheWeek)
{
    Prepare(L"2009-03-15 10:00:00");
    WriteAlarm(L"1", L"usb", DAY, MB, 1);
    WriteAlarm(L"2", L"usb", WEEK, MB, 2);
    Start();
    Count({{T(2009, 3, 15, 9, 0, 0), 3 * kMiB}});
    ASSERT_EQ(2u, AlarmValue(L"1", L"State"));
    ASSERT_EQ(2u, AlarmValue(L"2", L"State"));
    ASSERT_EQ(2u, NotificationCount());

    // Past midnight the wake-up event has timer 3 renew the periods at once.
    m_service->Clock().Jump(T(2009, 3, 16, 0, 0, 5) - T(2009, 3, 15, 10, 0, 0));
    HANDLE wakeUp = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"LtlyWakeUpEvent");
    ASSERT_NE(nullptr, wakeUp);
    SetEvent(wakeUp);
    CloseHandle(wakeUp);
    EXPECT_TRUE(WaitUntil([&] { return AlarmValue(L"1", L"State") == 1u; }, kWaitMs));
    EXPECT_EQ(2u, AlarmValue(L"2", L"State")) << "the week still holds its firing";
    Count({{T(2009, 3, 16, 0, 0, 1), kMiB}});
    EXPECT_EQ(1u, AlarmValue(L"1", L"State"));
    Count({{T(2009, 3, 16, 0, 0, 2), 1}});
    EXPECT_EQ(2u, AlarmValue(L"1", L"State"));
    EXPECT_EQ(T(2009, 3, 16, 0, 0, 5), AlarmValue(L"1", L"LastOccurs"));
    EXPECT_EQ(3u, NotificationCount());

    // Once the firing has left the last seven days, a restart re-arms the week alarm the same
    // way; the week's traffic since then stays below its limit.
    m_service->Clock().Jump(T(2009, 3, 22, 0, 0, 5) - T(2009, 3, 16, 0, 0, 5));
    Restart();
    EXPECT_EQ(1u, AlarmValue(L"2", L"State"));
    EXPECT_EQ(1u, AlarmValue(L"1", L"State"));
    EXPECT_EQ(3u, NotificationCount());
}
