// Time library: conversions, aggregation periods, the billing calendar and report periods.
#include "TimeLib.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace {

using TestSupport::T;

// Turns seconds into text so that expected times can be written as dates and a failed check prints
// both sides readably. With a four-digit year the result takes 19 characters and its terminator,
// well within the buffer.
std::string Text(DWORD t)
{
    const SYSTEMTIME st = SecondsToSystemTime(t);
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
             st.wMinute, st.wSecond);
    return buf;
}

} // namespace

TEST(TimeLib, ConversionsAtTheEpoch)
{
    SYSTEMTIME epoch = {};
    epoch.wYear = 1970;
    epoch.wMonth = 1;
    epoch.wDay = 1;
    FILETIME ft;
    // FILETIME counts from 1601, so a result of 0 for 1970 shows that the conversion takes off the
    // distance between the two epochs.
    SystemTimeToFileTime(&epoch, &ft);
    EXPECT_EQ(0u, FileTimeToSeconds(ft));
    // 86399 is the last second of the first day (86400 - 1), so the date must not have moved on
    // yet.
    EXPECT_EQ("1970-01-01 23:59:59", Text(86399));
    const FILETIME back = SecondsToFileTime(86399);
    EXPECT_EQ(86399u, FileTimeToSeconds(back));
}

TEST(TimeLib, CompareIgnoresMilliseconds)
{
    SYSTEMTIME a = SecondsToSystemTime(T("2009-03-01 10:00:00"));
    SYSTEMTIME b = a;
    // The two times now differ in milliseconds alone and must still compare equal. Setting the
    // second to 1 below makes b later, which gives -1 one way round and 1 the other.
    b.wMilliseconds = 999;
    EXPECT_EQ(0, CompareSystemTimes(a, b));
    b.wSecond = 1;
    EXPECT_EQ(-1, CompareSystemTimes(a, b));
    EXPECT_EQ(1, CompareSystemTimes(b, a));
}

TEST(TimeLib, PeriodStartAndEnd)
{
    // A period includes its start and excludes its end, so the end is the first second of the next
    // one. At 10:29:59 the half hour is 10:00 to 10:30, while 10:30:00 already belongs to 10:30 to
    // 11:00. The month rows cross a year's end and a leap February.
    struct Case {
        const char* t;
        int kind;
        const char* start;
        const char* end;
    } cases[] = {
        {"2009-03-10 10:29:59", AGGREGATION_HALF_HOUR, "2009-03-10 10:00:00", "2009-03-10 10:30:00"},
        {"2009-03-10 10:30:00", AGGREGATION_HALF_HOUR, "2009-03-10 10:30:00", "2009-03-10 11:00:00"},
        {"2009-03-10 10:45:00", AGGREGATION_HOUR, "2009-03-10 10:00:00", "2009-03-10 11:00:00"},
        {"2009-03-10 10:45:00", AGGREGATION_DAY, "2009-03-10 00:00:00", "2009-03-11 00:00:00"},
        {"2009-12-15 08:00:00", AGGREGATION_MONTH, "2009-12-01 00:00:00", "2010-01-01 00:00:00"},
        {"2008-02-29 23:59:59", AGGREGATION_MONTH, "2008-02-01 00:00:00", "2008-03-01 00:00:00"},
        {"2009-02-28 23:59:59", AGGREGATION_DAY, "2009-02-28 00:00:00", "2009-03-01 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.t) + " kind " + std::to_string(c.kind));
        EXPECT_EQ(c.start, Text(GetPeriodStart(T(c.t), c.kind)));
        EXPECT_EQ(c.end, Text(GetPeriodEnd(T(c.t), c.kind)));
    }
}

TEST(TimeLib, UnknownAggregationNeverLoops)
{
    const DWORD t = T("2009-03-10 10:45:00");
    // For an unknown kind the time comes back unchanged as its own period start.
    EXPECT_EQ(t, GetPeriodStart(t, 9));
    // The end must lie strictly after the time even for an unknown kind; a loop that steps from
    // one period end to the next would otherwise stand still.
    EXPECT_GT(GetPeriodEnd(t, 9), t);
    EXPECT_GT(GetPeriodEnd(t, -1), t);
    EXPECT_FALSE(IsValidAggregation(4));
}

TEST(TimeLib, BillingMonthStartAndNeighbours)
{
    // For a date, start is the billing month containing it, next the following start and prev the
    // one before. A billing day that a month lacks falls on its last day, but the wanted day is
    // kept: with day 30, 28 February 2009 is followed by 30 March, not 28 March. On 29 April with
    // day 31 the April start, the 30th, is not reached yet, so the month began on 31 March.
    struct Case {
        const char* date;
        int billingDay;
        const char* start;
        const char* next;
        const char* prev;
    } cases[] = {
        {"2009-02-10 12:00:00", 31, "2009-01-31", "2009-02-28", "2008-12-31"},
        {"2008-02-10 12:00:00", 31, "2008-01-31", "2008-02-29", "2007-12-31"},
        {"2009-04-30 00:00:00", 31, "2009-04-30", "2009-05-31", "2009-03-31"},
        {"2009-04-29 23:59:59", 31, "2009-03-31", "2009-04-30", "2009-02-28"},
        {"2009-02-28 00:00:00", 30, "2009-02-28", "2009-03-30", "2009-01-30"},
        {"2009-06-10 00:00:00", 15, "2009-05-15", "2009-06-15", "2009-04-15"},
        {"2009-06-15 00:00:00", 15, "2009-06-15", "2009-07-15", "2009-05-15"},
        {"2009-06-14 23:59:59", 15, "2009-05-15", "2009-06-15", "2009-04-15"},
        {"2009-01-10 00:00:00", 15, "2008-12-15", "2009-01-15", "2008-11-15"},
        {"2009-01-01 00:00:00", 1, "2009-01-01", "2009-02-01", "2008-12-01"},
        {"2008-12-31 23:59:59", 1, "2008-12-01", "2009-01-01", "2008-11-01"},
        {"2008-02-29 00:00:00", 29, "2008-02-29", "2008-03-29", "2008-01-29"},
        {"2009-03-28 00:00:00", 29, "2009-02-28", "2009-03-29", "2009-01-29"},
        // A billing day of 0 reads as 1, one above 31 as 31.
        {"2009-06-10 00:00:00", 0, "2009-06-01", "2009-07-01", "2009-05-01"},
        {"2009-06-10 00:00:00", 40, "2009-05-31", "2009-06-30", "2009-04-30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " b=" + std::to_string(c.billingDay));
        const DWORD t = T(c.date);
        EXPECT_EQ(std::string(c.start) + " 00:00:00", Text(GetBillingMonthStartOf(t, c.billingDay)));
        // The function moves its argument in place, hence the copy. It goes to midnight of the
        // next billing start, not to the same time a month later: 10 June 12:00 would not become
        // 10 July 12:00.
        DWORD next = t;
        AdvanceSecondsByBillingMonth(next, c.billingDay);
        EXPECT_EQ(std::string(c.next) + " 00:00:00", Text(next));
        EXPECT_EQ(std::string(c.prev) + " 00:00:00", Text(PrevBillingMonthStartAt(t, c.billingDay)));
    }
}

TEST(TimeLib, BillingYearStart)
{
    // The billing year starts on the billing day in January, so earlier January days still belong
    // to the year before: with day 15, 14 January 2009 falls in the year begun on 15 January 2008.
    struct Case {
        const char* date;
        int billingDay;
        const char* start;
    } cases[] = {
        {"2009-01-14 23:59:59", 15, "2008-01-15"},
        {"2009-01-15 00:00:00", 15, "2009-01-15"},
        {"2009-06-10 00:00:00", 15, "2009-01-15"},
        {"2009-01-31 00:00:00", 31, "2009-01-31"},
        {"2009-01-30 00:00:00", 31, "2008-01-31"},
        {"2009-01-01 00:00:00", 0, "2009-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        SYSTEMTIME st = SecondsToSystemTime(T(c.date));
        // Changes the structure in place, including the time of day, which must come out as
        // midnight.
        ToBillingYearStart(st, c.billingDay);
        EXPECT_EQ(std::string(c.start) + " 00:00:00", Text(SystemTimeToSeconds(st)));
    }
    // The last argument counts years from the current billing year, which began on 15 January
    // 2009: 1 gives 2010 and -1 gives 2008.
    EXPECT_EQ("2010-01-15 00:00:00", Text(BillingYearStartAt(T("2009-06-10 00:00:00"), 15, 1)));
    EXPECT_EQ("2008-01-15 00:00:00", Text(BillingYearStartAt(T("2009-06-10 00:00:00"), 15, -1)));
}

TEST(TimeLib, ReportPeriodBounds)
{
    // The end is exclusive. The last seven days include today, so 10 March reaches back to 4
    // March. On 10 January 2009 with day 15 the current billing year is still the one begun in
    // 2008, so the previous one runs from 15 January 2007 to 15 January 2008.
    struct Case {
        int kind;
        int billingDay;
        const char* now;
        const char* begin;
        const char* end;
    } cases[] = {
        {PERIOD_TODAY, 1, "2009-03-10 10:00:00", "2009-03-10 00:00:00", "2009-03-11 00:00:00"},
        {PERIOD_YESTERDAY, 1, "2009-03-10 00:00:00", "2009-03-09 00:00:00", "2009-03-10 00:00:00"},
        {PERIOD_LAST_SEVEN_DAYS, 1, "2009-03-10 23:59:59", "2009-03-04 00:00:00", "2009-03-11 00:00:00"},
        {PERIOD_BILLING_MONTH, 15, "2009-06-10 10:00:00", "2009-05-15 00:00:00", "2009-06-15 00:00:00"},
        {PERIOD_PREV_BILLING_MONTH, 15, "2009-06-10 10:00:00", "2009-04-15 00:00:00", "2009-05-15 00:00:00"},
        {PERIOD_BILLING_YEAR, 15, "2009-01-10 10:00:00", "2008-01-15 00:00:00", "2009-01-15 00:00:00"},
        {PERIOD_PREV_BILLING_YEAR, 15, "2009-01-10 10:00:00", "2007-01-15 00:00:00", "2008-01-15 00:00:00"},
        {PERIOD_BILLING_MONTH, 31, "2009-03-01 00:00:00", "2009-02-28 00:00:00", "2009-03-31 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " at " + c.now);
        DWORD begin = 1, end = 2;
        ASSERT_TRUE(GetReportPeriodBoundsAt(c.kind, c.billingDay, T(c.now), begin, end));
        EXPECT_EQ(c.begin, Text(begin));
        EXPECT_EQ(c.end, Text(end));
    }
    // These kinds have no bounds to compute. The call must return false and leave both outputs
    // alone, which the starting values 1 and 2 make visible.
    for (int kind : {7, 8, 9}) {
        DWORD begin = 1, end = 2;
        EXPECT_FALSE(GetReportPeriodBoundsAt(kind, 1, T("2009-03-10 10:00:00"), begin, end));
        EXPECT_EQ(1u, begin);
        EXPECT_EQ(2u, end);
    }
}

TEST(TimeLib, DaysAndMonthLengths)
{
    EXPECT_EQ("2009-03-10 00:00:00", Text(GetDayStart(T("2009-03-10 23:59:59"))));
    // A time exactly at midnight still moves on by a whole day.
    EXPECT_EQ("2009-03-11 00:00:00", Text(GetNextDayStart(T("2009-03-10 00:00:00"))));
    // Years divisible by 100 are leap years only if 400 divides them too, so 2000 has 29 February
    // days and 1900 has 28.
    EXPECT_EQ(29, GetDaysInMonth(2000, 2));
    EXPECT_EQ(28, GetDaysInMonth(1900, 2));
    EXPECT_EQ(29, GetDaysInMonth(2008, 2));
    EXPECT_EQ(30, GetDaysInMonth(2009, 4));
}
