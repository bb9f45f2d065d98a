// Time values, aggregation periods and the billing calendar.
#include "TimeLib.h"
#include "Clock.h"

namespace {

// Converts between Windows dates and a 32-bit count of seconds since 1970, and computes period and
// billing bounds on that scale. The current time comes from the local clock without conversion to
// UTC, so a multiple of 86400 is local midnight. Half hours, hours and days are cut by remainder;
// months go through SYSTEMTIME, where StepMonth and BillingDayIn deal with year ends and short
// months. This constant is the distance from 1601, where FILETIME starts, to 1970 in ticks of 100
// nanoseconds.
constexpr int64_t kEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

SYSTEMTIME MakeDate(int year, int month, int day)
{
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    return st;
}

void StepMonth(int& year, int& month, int delta)
{
    // The loops carry into the year: December 2023 plus 1 becomes month 13, then January 2024;
    // January minus 1 becomes month 0, then December of the year before.
    month += delta;
    while (month < 1) {
        month += 12;
        --year;
    }
    while (month > 12) {
        month -= 12;
        ++year;
    }
}

int BillingDayIn(int year, int month, int billingDay)
{
    // Caps the billing day at the month's length: day 31 falls on 30 April and on 29 February
    // 2024.
    const int days = GetDaysInMonth(year, month);
    return billingDay < days ? billingDay : days;
}

DWORD NowSeconds()
{
    return GetLocalTimeSeconds();
}

} // namespace

DWORD FileTimeToSeconds(const FILETIME& ft)
{
    const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // Fractions of a second are dropped. The 32 bits reach into February 2106, and times outside
    // 1970 to then wrap.
    return static_cast<DWORD>((ticks - kEpochTicks) / kTicksPerSecond);
}

FILETIME SecondsToFileTime(DWORD t)
{
    const int64_t ticks = static_cast<int64_t>(t) * kTicksPerSecond + kEpochTicks;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

DWORD SystemTimeToSeconds(const SYSTEMTIME& st)
{
    SYSTEMTIME copy = st;
    copy.wDayOfWeek = 0;
    FILETIME ft;
    // A date the platform rejects, such as 31 February, gives 0, the same value as the start of
    // 1970.
    if (!SystemTimeToFileTime(&copy, &ft))
        return 0;
    return FileTimeToSeconds(ft);
}

SYSTEMTIME SecondsToSystemTime(DWORD t)
{
    const FILETIME ft = SecondsToFileTime(t);
    SYSTEMTIME st = {};
    FileTimeToSystemTime(&ft, &st);
    return st;
}

DWORD GetLocalTimeSeconds()
{
    SYSTEMTIME st;
    ClockGetLocalTime(&st);
    return SystemTimeToSeconds(st);
}

int CompareSystemTimes(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    // Compares whole seconds, so times that differ only in milliseconds are equal.
    const DWORD sa = SystemTimeToSeconds(a);
    const DWORD sb = SystemTimeToSeconds(b);
    return sa == sb ? 0 : (sa > sb ? 1 : -1);
}

void TruncateToDay(SYSTEMTIME& st)
{
    st.wHour = 0;
    st.wMinute = 0;
    st.wSecond = 0;
    st.wMilliseconds = 0;
}

DWORD GetDayStart(DWORD t)
{
    // Works because the scale starts at midnight and each day counts 86400 seconds: 100000 gives
    // 86400.
    return t - t % 86400;
}

DWORD GetNextDayStart(DWORD t)
{
    return GetDayStart(t) + 86400;
}

DWORD GetTodayStart()
{
    return GetDayStart(NowSeconds());
}

DWORD GetTomorrowStart()
{
    return GetTodayStart() + 86400;
}

int GetDaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Keeps a month outside 1 to 12 from indexing past the table.
    if (month < 1 || month > 12)
        return 31;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

void RoundSecondsToHalfHour(DWORD& t)
{
    // For example, 5000 leaves a remainder of 1400 and becomes 3600.
    t -= t % 1800;
}

void RoundSecondsToHour(DWORD& t)
{
    t -= t % 3600;
}

void RoundSecondsToDay(DWORD& t)
{
    t -= t % 86400;
}

bool IsValidAggregation(int kind)
{
    return kind >= AGGREGATION_HALF_HOUR && kind <= AGGREGATION_MONTH;
}

DWORD GetPeriodStart(DWORD t, int kind)
{
    switch (kind) {
    case AGGREGATION_HALF_HOUR:
        RoundSecondsToHalfHour(t);
        return t;
    case AGGREGATION_HOUR:
        RoundSecondsToHour(t);
        return t;
    case AGGREGATION_DAY:
        RoundSecondsToDay(t);
        return t;
    case AGGREGATION_MONTH: {
        SYSTEMTIME st = SecondsToSystemTime(t);
        // MakeDate leaves the time fields at 0, so this is midnight on the first of the month.
        return SystemTimeToSeconds(MakeDate(st.wYear, st.wMonth, 1));
    }
    default:
        return t;
    }
}

DWORD GetPeriodEnd(DWORD t, int kind)
{
    switch (kind) {
    case AGGREGATION_HALF_HOUR:
        // The end is exclusive: it equals the start of the next period.
        return GetPeriodStart(t, kind) + 1800;
    case AGGREGATION_HOUR:
        return GetPeriodStart(t, kind) + 3600;
    case AGGREGATION_DAY:
        return GetPeriodStart(t, kind) + 86400;
    case AGGREGATION_MONTH: {
        SYSTEMTIME st = SecondsToSystemTime(t);
        int year = st.wYear, month = st.wMonth;
        StepMonth(year, month, 1);
        return SystemTimeToSeconds(MakeDate(year, month, 1));
    }
    default:
        // An unknown kind gets the largest time value, so its period starts at t and has no
        // practical end.
        return 0xFFFFFFFF;
    }
}

int ClampBillingDay(int billingDay)
{
    if (billingDay < 1)
        return 1;
    if (billingDay > 31)
        return 31;
    return billingDay;
}

void ToBillingMonthStart(SYSTEMTIME& st, int billingDay)
{
    const int b = ClampBillingDay(billingDay);
    int year = st.wYear, month = st.wMonth;
    // Compares with the capped day, not the wanted one: with billing day 31, 28 February 2023
    // already opens a new billing month, while 15 March 2023 goes back to 28 February.
    if (st.wDay < BillingDayIn(year, month, b))
        StepMonth(year, month, -1);
    st = MakeDate(year, month, BillingDayIn(year, month, b));
}

void NextBillingMonth(SYSTEMTIME& st, int billingDay)
{
    const int b = ClampBillingDay(billingDay);
    // Goes to the start of the current billing month first, then takes the day from b again and
    // not from st. With day 31, 15 March 2023 goes to 28 February and then to 31 March; keeping
    // the 28 would shift the later months.
    ToBillingMonthStart(st, b);
    int year = st.wYear, month = st.wMonth;
    StepMonth(year, month, 1);
    st = MakeDate(year, month, BillingDayIn(year, month, b));
}

void PrevBillingMonth(SYSTEMTIME& st, int billingDay)
{
    const int b = ClampBillingDay(billingDay);
    // The same two steps backwards: with day 31, 15 March 2023 goes to 28 February and then to 31
    // January.
    ToBillingMonthStart(st, b);
    int year = st.wYear, month = st.wMonth;
    StepMonth(year, month, -1);
    st = MakeDate(year, month, BillingDayIn(year, month, b));
}

void ToBillingYearStart(SYSTEMTIME& st, int billingDay)
{
    const int b = ClampBillingDay(billingDay);
    int year = st.wYear;
    // January has 31 days, so b needs no capping. With day 10, 5 January 2024 belongs to the year
    // that began on 10 January 2023.
    if (st.wMonth == 1 && st.wDay < b)
        --year;
    st = MakeDate(year, 1, b);
}

void RoundSecondsToBillingMonth(DWORD& t, int billingDay)
{
    SYSTEMTIME st = SecondsToSystemTime(t);
    ToBillingMonthStart(st, billingDay);
    t = SystemTimeToSeconds(st);
}

void AdvanceSecondsByBillingMonth(DWORD& t, int billingDay)
{
    SYSTEMTIME st = SecondsToSystemTime(t);
    NextBillingMonth(st, billingDay);
    t = SystemTimeToSeconds(st);
}

DWORD GetBillingMonthStartOf(DWORD t, int billingDay)
{
    RoundSecondsToBillingMonth(t, billingDay);
    return t;
}

DWORD GetBillingMonthStart(int billingDay)
{
    return GetBillingMonthStartOf(NowSeconds(), billingDay);
}

DWORD GetNextBillingMonthStart(int billingDay)
{
    DWORD t = NowSeconds();
    AdvanceSecondsByBillingMonth(t, billingDay);
    return t;
}

DWORD GetPrevBillingMonthStart(int billingDay)
{
    return PrevBillingMonthStartAt(NowSeconds(), billingDay);
}

DWORD GetBillingYearStart(int billingDay)
{
    return BillingYearStartAt(NowSeconds(), billingDay, 0);
}

DWORD GetNextBillingYearStart(int billingDay)
{
    return BillingYearStartAt(NowSeconds(), billingDay, 1);
}

DWORD GetPrevBillingYearStart(int billingDay)
{
    return BillingYearStartAt(NowSeconds(), billingDay, -1);
}

DWORD PrevBillingMonthStartAt(DWORD now, int billingDay)
{
    SYSTEMTIME st = SecondsToSystemTime(now);
    PrevBillingMonth(st, billingDay);
    return SystemTimeToSeconds(st);
}

DWORD BillingYearStartAt(DWORD now, int billingDay, int yearDelta)
{
    SYSTEMTIME st = SecondsToSystemTime(now);
    ToBillingYearStart(st, billingDay);
    // Changing the year alone is enough, since the date lies in January and exists in every year.
    st.wYear = static_cast<WORD>(st.wYear + yearDelta);
    return SystemTimeToSeconds(st);
}

bool GetReportPeriodBounds(int kind, int billingDay, DWORD& begin, DWORD& end)
{
    return GetReportPeriodBoundsAt(kind, billingDay, NowSeconds(), begin, end);
}

bool GetReportPeriodBoundsAt(int kind, int billingDay, DWORD now, DWORD& begin, DWORD& end)
{
    const DWORD today = GetDayStart(now);
    // A copy, because AdvanceSecondsByBillingMonth changes its argument and now is still needed.
    DWORD next = now;
    switch (kind) {
    case PERIOD_TODAY:
        begin = today;
        end = today + 86400;
        return true;
    case PERIOD_YESTERDAY:
        begin = today - 86400;
        end = today;
        return true;
    case PERIOD_LAST_SEVEN_DAYS:
        end = today + 86400;
        // Seven days of 86400 seconds, counted back from tonight's midnight, so they are today and
        // the six days before.
        begin = end - 604800;
        return true;
    case PERIOD_BILLING_MONTH:
        begin = GetBillingMonthStartOf(now, billingDay);
        AdvanceSecondsByBillingMonth(next, billingDay);
        end = next;
        return true;
    case PERIOD_PREV_BILLING_MONTH:
        begin = PrevBillingMonthStartAt(now, billingDay);
        // Ends where the current billing month begins, so the two periods neither overlap nor
        // leave a gap.
        end = GetBillingMonthStartOf(now, billingDay);
        return true;
    case PERIOD_BILLING_YEAR:
        begin = BillingYearStartAt(now, billingDay, 0);
        end = BillingYearStartAt(now, billingDay, 1);
        return true;
    case PERIOD_PREV_BILLING_YEAR:
        begin = BillingYearStartAt(now, billingDay, -1);
        end = BillingYearStartAt(now, billingDay, 0);
        return true;
    default:
        // begin and end stay as the caller left them, so they may be used only after true.
        return false;
    }
}
