// The alarm's limits and its notification text, in-process (no shared heap is touched, so the
// service tests of this program can still start the real service).
#include "AlarmManager.h"
#include "AlarmWatcher.h"
#include "Format.h"
#include "ReportExport.h"
#include "ResourceLibrary.h"
#include <gtest/gtest.h>

// Checks when an alarm counts as crossed and how its notification reads. The limit tests turn a
// threshold and its unit into a byte limit or a money comparison, with values picked to overflow
// narrower arithmetic. The text tests build an AlarmNotice by hand and compare the finished
// string, so they need the resource library loaded first.
TEST(AlarmLimits, ThresholdsAreComparedIn64Bits)
{
    uint64_t limit = 0;
    ASSERT_TRUE(GetTrafficAlarmLimit(ALARM_THRESHOLD_KB, 10, limit));
    EXPECT_EQ(10240u, limit);
    ASSERT_TRUE(GetTrafficAlarmLimit(ALARM_THRESHOLD_GB, 0xFFFFFFFF, limit));
    EXPECT_EQ(0xFFFFFFFFull << 30, limit);
    EXPECT_FALSE(GetTrafficAlarmLimit(ALARM_THRESHOLD_PERCENT, 10, limit));

    // 42949673 x 100 wraps to 4 in 32 bits.
    EXPECT_FALSE(IsMoneyAlarmCrossed(500.0, 42949673));
    EXPECT_TRUE(IsMoneyAlarmCrossed(4294967301.0, 42949673));
    // The threshold is scaled by 100 and must be exceeded: 6 becomes 600, so 600.0 is not yet a
    // crossing but 600.5 is.
    EXPECT_FALSE(IsMoneyAlarmCrossed(600.0, 6));
    EXPECT_TRUE(IsMoneyAlarmCrossed(600.5, 6));
}

TEST(AlarmLimits, PercentOfTheIncludedVolumeByPeriod)
{
    constexpr int64_t k30MiB = 30 * 1048576;
    // Half of 30 MiB is 15728640 bytes, and a thirtieth of that is 524288.
    EXPECT_EQ(524288u, GetPercentAlarmLimit(50, k30MiB, ALARM_PERIOD_DAY, 30));
    // Multiplying by 7 comes before the division: 110100480 / 31 gives 3551628, while dividing
    // first would give 3551625.
    EXPECT_EQ(15u * 1048576 * 7 / 31, GetPercentAlarmLimit(50, k30MiB, ALARM_PERIOD_WEEK, 31));
    EXPECT_EQ(15u * 1048576, GetPercentAlarmLimit(50, k30MiB, ALARM_PERIOD_BILLING_MONTH, 28));
    EXPECT_EQ(0u, GetPercentAlarmLimit(50, -5, ALARM_PERIOD_BILLING_MONTH, 30));
    EXPECT_EQ(UINT64_MAX, GetPercentAlarmLimit(0xFFFFFFFF, INT64_MAX, ALARM_PERIOD_DAY, 30))
        << "no wrap to a small limit";
}

class AlarmNotificationText : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, LoadResourceLibrary()); }

    static AlarmNotice Notice(const std::wstring& connection, DWORD period, DWORD type, DWORD threshold)
    {
        AlarmNotice notice;
        notice.connection = connection;
        notice.period = period;
        notice.thresholdType = type;
        notice.threshold = threshold;
        return notice;
    }
};

TEST_F(AlarmNotificationText, PlaceholdersAreReplacedInOnePassAndEscaped)
{
    // The connection name itself holds %4 and %5. A second replacement pass would fill them with
    // the threshold and unit.
    EXPECT_EQ(L"a%4&lt;b&gt;&amp;&quot;%5: weekly traffic over 10 MB",
              BuildAlarmNotificationText(Notice(L"a%4<b>&\"%5", ALARM_PERIOD_WEEK, ALARM_THRESHOLD_MB, 10)));
    EXPECT_EQ(L"usb: daily traffic over 80 %",
              BuildAlarmNotificationText(Notice(L"usb", ALARM_PERIOD_DAY, ALARM_THRESHOLD_PERCENT, 80)));
}

TEST_F(AlarmNotificationText, MoneyIsACurrencyAmountWithoutUnit)
{
    const std::wstring amount = FormatCurrency(L"25");
    ASSERT_FALSE(amount.empty());
    EXPECT_EQ(L"gprs: monthly cost over " + EscapeHtml(amount),
              BuildAlarmNotificationText(Notice(L"gprs", ALARM_PERIOD_BILLING_MONTH, ALARM_THRESHOLD_MONEY, 25)));
}

TEST_F(AlarmNotificationText, UnknownPeriodAndTypeLeaveTheirPlacesEmpty)
{
    // Only the words vanish; the blanks around them stay, hence three in a row.
    EXPECT_EQ(L"usb:   over 10",
              BuildAlarmNotificationText(Notice(L"usb", 3, 5, 10)));
}
