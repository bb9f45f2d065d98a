// Last-report values: the product-key values through which the Reports view remembers its report
// and the Today item tells a newly started main program which report to open.
#pragma once
#include "ReportProtocol.h"
#include <windows.h>

// Defaults of the values; a read of a missing value writes its default back.
inline constexpr DWORD kLastReportTypeDefault = 0;      // table
inline constexpr DWORD kLastReportAggrRowDefault = 6;   // rows by application
inline constexpr DWORD kLastReportAggrColDefault = 8;
inline constexpr DWORD kLastReportPeriodDefault = 0;    // the caller maps 0 to today's command

// Row and column code of the report order.
struct ReportAggregation {
    DWORD rowCode;
    DWORD columnCode;
};

DWORD ReadLastReportType();
void WriteLastReportType(DWORD type);

// Opens the product key without creating it: a missing key yields the defaults and stays missing.
ReportDefinition& ReadLastReportDefinition(ReportDefinition& definition);
BOOL WriteLastReportDefinition(const ReportDefinition& definition);

ReportAggregation& ReadLastReportAggregation(ReportAggregation& aggregation);
BOOL WriteLastReportAggregation(const ReportAggregation& aggregation);

BOOL WriteLastCustomPeriod(DWORD begin, DWORD end);
// True only when both dates are stored and non-zero.
bool ReadLastCustomPeriod(DWORD& begin, DWORD& end);

DWORD ReadLastCountingUnit();
void WriteLastCountingUnit(DWORD unit);

DWORD ReadLastDataType();
void WriteLastDataType(DWORD type);

DWORD ReadLastPeriod();
void WriteLastPeriod(DWORD period);
