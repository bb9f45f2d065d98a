// Last-report values: each operation opens the product key, reads or writes, and closes it.
#include "LastReport.h"
#include "RegistryKey.h"
#include <algorithm>
#include <cwchar>
#include <string>

namespace {

// Keeps the choices of the last report as separate registry values and hands them back, with a
// default in place of each missing one. Single numbers go through ReadValue and WriteValue, while
// the definition, the aggregation and the custom period spread their fields over several values
// under one opened key. Nothing is cached, so each read sees what the registry holds at that
// moment.
const wchar_t kType[] = L"LastRpType";
const wchar_t kConn[] = L"LastRpConn";
const wchar_t kBegin[] = L"LastRpBTime";
const wchar_t kEnd[] = L"LastRpETime";
const wchar_t kAppId[] = L"LastRpAppId";
// Belongs to the report definition; ReadLastPeriod uses the separate value "LastPeriod", and
// writing one does not change the other.
const wchar_t kPeriodKind[] = L"LastRpLSO";
const wchar_t kAggrRow[] = L"LastRpAggrRow";
const wchar_t kAggrCol[] = L"LastRpAggrCol";
const wchar_t kCustomStart[] = L"LastCustomStartDate";
const wchar_t kCustomEnd[] = L"LastCustomEndDate";
const wchar_t kCountingUnit[] = L"LastCountingUnit";
const wchar_t kDataType[] = L"LastDataType";
const wchar_t kPeriod[] = L"LastPeriod";

DWORD ReadValue(LPCWSTR name, DWORD defaultValue)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    return key.GetDWORD(name, defaultValue);
}

void WriteValue(LPCWSTR name, DWORD value)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    key.SetDWORD(name, value);
}

} // namespace

DWORD ReadLastReportType() { return ReadValue(kType, kLastReportTypeDefault); }
void WriteLastReportType(DWORD type) { WriteValue(kType, type); }

ReportDefinition& ReadLastReportDefinition(ReportDefinition& definition)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey, FALSE);
    // The connection field holds 259 characters and a terminator: a longer stored name is cut.
    const std::wstring connection = key.GetString(kConn, L"");
    // With 260 characters in the field, a stored name of 300 is cut to 259 and the terminator goes
    // to index 259; a name of 4 has it at index 4. What the array held beyond the terminator stays
    // there.
    const size_t length = std::min(connection.size(), kProtocolTextChars - 1);
    std::wmemcpy(definition.connection, connection.c_str(), length);
    definition.connection[length] = L'\0';
    definition.begin = key.GetDWORD(kBegin, 0);
    definition.end = key.GetDWORD(kEnd, 0);
    // Without a stored application the definition covers all of them, while missing times and a
    // missing period kind read as 0.
    definition.appId = key.GetDWORD(kAppId, kAllApplications);
    definition.periodKind = key.GetDWORD(kPeriodKind, 0);
    return definition;
}

BOOL WriteLastReportDefinition(const ReportDefinition& definition)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    // The record may come from another program: never read past its array.
    const size_t length = wcsnlen(definition.connection, kProtocolTextChars - 1);
    // Built with an explicit length because the array may lack a terminator; 259 characters are
    // then stored.
    key.SetString(kConn, std::wstring(definition.connection, length));
    key.SetDWORD(kBegin, definition.begin);
    key.SetDWORD(kEnd, definition.end);
    key.SetDWORD(kAppId, definition.appId);
    key.SetDWORD(kPeriodKind, definition.periodKind);
    return TRUE;
}

ReportAggregation& ReadLastReportAggregation(ReportAggregation& aggregation)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    // Row and column fall back separately, so a stored row can be paired with the default column.
    aggregation.rowCode = key.GetDWORD(kAggrRow, kLastReportAggrRowDefault);
    aggregation.columnCode = key.GetDWORD(kAggrCol, kLastReportAggrColDefault);
    return aggregation;
}

BOOL WriteLastReportAggregation(const ReportAggregation& aggregation)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    key.SetDWORD(kAggrRow, aggregation.rowCode);
    key.SetDWORD(kAggrCol, aggregation.columnCode);
    return TRUE;
}

BOOL WriteLastCustomPeriod(DWORD begin, DWORD end)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    key.SetDWORD(kCustomStart, begin);
    key.SetDWORD(kCustomEnd, end);
    return TRUE;
}

bool ReadLastCustomPeriod(DWORD& begin, DWORD& end)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey);
    begin = key.GetDWORD(kCustomStart, 0);
    end = key.GetDWORD(kCustomEnd, 0);
    // A zero at either end means there is no usable period. Both outputs are set even then: with
    // only the start stored, begin holds it, end is 0 and the result is false.
    return begin != 0 && end != 0;
}

// A missing value and a stored 0 look the same to the caller here, and also for the data type
// below.
DWORD ReadLastCountingUnit() { return ReadValue(kCountingUnit, 0); }
void WriteLastCountingUnit(DWORD unit) { WriteValue(kCountingUnit, unit); }

DWORD ReadLastDataType() { return ReadValue(kDataType, 0); }
void WriteLastDataType(DWORD type) { WriteValue(kDataType, type); }

DWORD ReadLastPeriod() { return ReadValue(kPeriod, kLastReportPeriodDefault); }
void WriteLastPeriod(DWORD period) { WriteValue(kPeriod, period); }
