/*
 * Stores the last-report choices as values under the product key in HKEY_LOCAL_MACHINE. Each
 * writer works through a CRegistryKey of its own that lives for the one call, so no state is
 * shared and the calls do not depend on each other's order.
 */
#include "LastReportWriters.h"
#include "RegistryKey.h"
#include <string>

namespace {

void SetNumber(LPCWSTR name, DWORD value)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey, TRUE, TRUE, KEY_ALL_ACCESS);
    key.SetDWORD(name, value);
}

} // namespace

DWORD WriteLastReportDefinition(const ReportDefinition& definition)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey, TRUE, TRUE, KEY_ALL_ACCESS);
    // wcsnlen stops at kProtocolTextChars, so a connection text without a terminator is not read
    // past that count.
    key.SetString(L"LastRpConn", std::wstring(definition.connection, wcsnlen(definition.connection, kProtocolTextChars)));
    key.SetDWORD(L"LastRpBTime", definition.begin);
    key.SetDWORD(L"LastRpETime", definition.end);
    key.SetDWORD(L"LastRpAppId", definition.appId);
    key.SetDWORD(L"LastRpLSO", definition.periodKind);
    return 1;
}

DWORD WriteLastReportAggregation(DWORD rowCode, DWORD columnCode)
{
    CRegistryKey key(HKEY_LOCAL_MACHINE, kProductKey, TRUE, TRUE, KEY_ALL_ACCESS);
    key.SetDWORD(L"LastRpAggrRow", rowCode);
    key.SetDWORD(L"LastRpAggrCol", columnCode);
    return 1;
}

void WriteLastReportType(DWORD type) { SetNumber(L"LastRpType", type); }
void WriteLastDataType(DWORD type) { SetNumber(L"LastDataType", type); }
void WriteLastPeriod(DWORD command) { SetNumber(L"LastPeriod", command); }
void WriteLastCountingUnit(DWORD unit) { SetNumber(L"LastCountingUnit", unit); }
