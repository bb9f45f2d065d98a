// The client's side of report orders: a message window that hears the service's answers and
// change notices, orders whose tables are read in place in the report heap, and their cancels.
#pragma once
#include "ReportProtocol.h"
#include "ReportTable.h"
#include <windows.h>
#include <map>
#include <memory>
#include <vector>

// The billing day the service bounds a connection's months with: its first tariff period's, 1
// without one.
int GetConnectionBillingDay(const std::wstring& connection);

class CReportClient {
public:
    CReportClient() = default;
    ~CReportClient();
    CReportClient(const CReportClient&) = delete;
    CReportClient& operator=(const CReportClient&) = delete;

    // The message window and the report heap view; false when either is missing (the heap is
    // missing while no service runs).
    bool Open(std::wstring& error);

    // Orders a report and returns its table, answered inside the send; null when the service did
    // not answer or the table does not lie in the heap. The order stays until Cancel or the end.
    const ReportResult* Order(const std::wstring& connection, DWORD periodKind, DWORD rowCode, DWORD begin = 0,
                              DWORD end = 0);
    void Cancel(const ReportResult* table);

    // Change notices ("OrnRpChangedMsg") of any order: forgets those heard so far, or waits for
    // the next one (false when none came in time).
    void ForgetChanges();
    bool WaitForChange(DWORD timeoutMs);

    CReportHeapView& Heap() { return GetReportHeapView(); }

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void PumpMessages();

    HWND m_hwnd = nullptr;
    HWND m_service = nullptr;
    UINT m_answerMessage = 0;
    UINT m_changedMessage = 0;
    DWORD m_changes = 0;
    std::map<DWORD, DWORD> m_answers; // order id to table address
    std::vector<std::unique_ptr<CliReport>> m_orders;
};
