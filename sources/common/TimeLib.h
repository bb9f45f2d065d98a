// Time values (unsigned 32-bit seconds since 1970-01-01 00:00 of the local clock, read as if it
// were UTC), aggregation periods and the billing calendar. Periods are [begin, end).
#pragma once
#include <windows.h>
#include <cstdint>

enum AggregationKind : int {
    AGGREGATION_HALF_HOUR = 0,
    AGGREGATION_HOUR = 1,
    AGGREGATION_DAY = 2,
    AGGREGATION_MONTH = 3,
};

// Report period kinds of a report definition.
enum ReportPeriodKind : int {
    PERIOD_TODAY = 0,
    PERIOD_YESTERDAY = 1,
    PERIOD_LAST_SEVEN_DAYS = 2,
    PERIOD_BILLING_MONTH = 3,
    PERIOD_PREV_BILLING_MONTH = 4,
    PERIOD_BILLING_YEAR = 5,
    PERIOD_PREV_BILLING_YEAR = 6,
    PERIOD_CUSTOM = 7,
    PERIOD_SINCE_ORDER = 8,
};

// Conversions
DWORD FileTimeToSeconds(const FILETIME& ft);
FILETIME SecondsToFileTime(DWORD t);
DWORD SystemTimeToSeconds(const SYSTEMTIME& st);
SYSTEMTIME SecondsToSystemTime(DWORD t);
DWORD GetLocalTimeSeconds();
// 0 equal, 1 when a is later, -1 when a is earlier; milliseconds do not count.
int CompareSystemTimes(const SYSTEMTIME& a, const SYSTEMTIME& b);

// Days
void TruncateToDay(SYSTEMTIME& st);
DWORD GetDayStart(DWORD t);
DWORD GetNextDayStart(DWORD t);
DWORD GetTodayStart();
DWORD GetTomorrowStart();
int GetDaysInMonth(int year, int month);

// Aggregation periods
void RoundSecondsToHalfHour(DWORD& t);
void RoundSecondsToHour(DWORD& t);
void RoundSecondsToDay(DWORD& t);
bool IsValidAggregation(int kind);
// Unknown kinds: the start is t itself and the end is the end of time (0xFFFFFFFF), so a loop
// over periods of an unknown kind always ends.
DWORD GetPeriodStart(DWORD t, int kind);
DWORD GetPeriodEnd(DWORD t, int kind);

// Billing calendar. A billing day of 0 reads as 1 and one above 31 as 31; in a month shorter
// than the billing day the month's last day is its billing day.
int ClampBillingDay(int billingDay);
void ToBillingMonthStart(SYSTEMTIME& st, int billingDay);
void NextBillingMonth(SYSTEMTIME& st, int billingDay);
void PrevBillingMonth(SYSTEMTIME& st, int billingDay);
void ToBillingYearStart(SYSTEMTIME& st, int billingDay);
void RoundSecondsToBillingMonth(DWORD& t, int billingDay);
void AdvanceSecondsByBillingMonth(DWORD& t, int billingDay);
DWORD GetBillingMonthStartOf(DWORD t, int billingDay);
DWORD GetBillingMonthStart(int billingDay);
DWORD GetNextBillingMonthStart(int billingDay);
DWORD GetPrevBillingMonthStart(int billingDay);
DWORD GetBillingYearStart(int billingDay);
DWORD GetNextBillingYearStart(int billingDay);
DWORD GetPrevBillingYearStart(int billingDay);

// Bounds of a report period kind at the current time. Kinds 0-6 set begin and end and return
// true; kinds 7 (custom), 8 (since the order) and unknown kinds leave both unchanged and
// return false.
bool GetReportPeriodBounds(int kind, int billingDay, DWORD& begin, DWORD& end);
// The same at a given time, and the billing-year and previous-billing-month starts of a time.
bool GetReportPeriodBoundsAt(int kind, int billingDay, DWORD now, DWORD& begin, DWORD& end);
DWORD PrevBillingMonthStartAt(DWORD now, int billingDay);
DWORD BillingYearStartAt(DWORD now, int billingDay, int yearDelta);
