// The last-report values the item writes before it opens the main program on a report.
#pragma once
#include "ReportProtocol.h"

DWORD WriteLastReportDefinition(const ReportDefinition& definition);
DWORD WriteLastReportAggregation(DWORD rowCode, DWORD columnCode);
void WriteLastReportType(DWORD type);
void WriteLastDataType(DWORD type);
void WriteLastPeriod(DWORD command);
void WriteLastCountingUnit(DWORD unit);
