// A report client of the tests: a window of the test's thread that orders reports from the
// service, records its answers and change notices, and reads the tables in place.
#pragma once
#include "ReportProtocol.h"
#include "ReportTable.h"
#include <windows.h>
#include <map>
#include <string>
#include <vector>

class CReportClient {
public:
    CReportClient();
    ~CReportClient();
    CReportClient(const CReportClient&) = delete;
    CReportClient& operator=(const CReportClient&) = delete;

    HWND Window() const { return m_window; }

    // Orders the report as clients do (the reply window in wParam); the table address the
    // service answered with during the send, 0 when it answered none or with no table.
    DWORD Order(HWND service, const ReportDefinition& definition, DWORD rowCode, DWORD orderId);
    void Cancel(HWND service, DWORD orderId);

    size_t AnswerCount(DWORD orderId) const;
    DWORD AnsweredTable(DWORD orderId) const;
    size_t ChangeCount(DWORD orderId) const;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
    UINT m_answerMessage;
    UINT m_changedMessage;
    std::map<DWORD, std::vector<DWORD>> m_answers; // order id: tables answered
    std::map<DWORD, size_t> m_changes;
};

// A definition of the connection and period kind (begin and end 0: the service sets them).
ReportDefinition MakeDefinition(const std::wstring& connection, DWORD periodKind);

// The service's table read in place, or null when the address is no table in its heap.
const ReportResult* ReadTable(DWORD address);
std::vector<ReportTableRow> ReadRows(DWORD address);
std::wstring ReadAppName(DWORD nodeAddress);
// Whether the heap block at the address is in use. The heap stand-in keeps each block's size
// and a used flag in the 8 bytes before it, which lets a test see a block freed.
bool IsHeapBlockUsed(DWORD address);
