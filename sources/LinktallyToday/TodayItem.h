// The Today item: module state shared by the window, the report list and the painter.
#pragma once
#include "ReportProtocol.h"
#include "ReportTable.h"
#include "Today.h"
#include "FontCache.h"
#include "Platform.h"
#include <windows.h>
#include <memory>
#include <string>
#include <vector>

inline constexpr wchar_t kTodayItemClass[] = L"LtlyToday";
inline constexpr UINT_PTR kRetryTimer = 1;
inline constexpr UINT_PTR kWatchTimer = 2;
inline constexpr UINT kRetryPeriodMs = 10000;
inline constexpr UINT kWatchPeriodMs = 400;
inline constexpr WPARAM kAppExitCommand = 0xE141;

// Texts of the resource library.
inline constexpr UINT IDS_TODAY_NO_CONNECTIONS = 219;
inline constexpr UINT IDS_TODAY_LABEL = 220;
inline constexpr UINT IDS_TODAY_VALUES_COST = 221;
inline constexpr UINT IDS_TODAY_VALUES = 228;
// The item's own resources.
inline constexpr UINT IDI_TODAY_ITEM = 103;
inline constexpr UINT IDI_TODAY_TAB = 118;
inline constexpr UINT IDD_TODAY_OPTIONS = 500;

extern HINSTANCE g_hInstance;
extern HWND g_hWnd;
extern DWORD g_dwConnNum;
extern DWORD g_dwSelLine;
extern BOOL InTabShell;
extern HICON g_hItemIcon;
// One line's order. The order id comes from a counter (never the record's address), so an
// answer names an order only while that order is live.
struct TodayReport {
    CliReport record = {};
    const ReportResult* result = nullptr; // read in place in the report heap
};

class CCliReportManager {
public:
    // Orders the definition at position `place` (the end when beyond); FALSE and nothing kept
    // when no service window is found or it does not answer the order.
    BOOL CreateReport(const ReportDefinition& definition, size_t place);
    // Cancels and frees the record with the id; FALSE when none has it.
    BOOL Delete(DWORD orderId);
    // Every order cancelled and the list emptied.
    void DeleteAll();
    TodayReport* FindByName(const std::wstring& connection, size_t* place = nullptr);
    TodayReport* GetByIndex(size_t n);
    size_t Count() const { return m_reports.size(); }
    // The service's answer; kept only for the order being sent, when its table lies in the heap.
    void OnResponse(DWORD orderId, DWORD tableAddress);
    // Every line loses its result (the service went away).
    void DropResults();
    // Re-orders every line at its place (a new service came).
    BOOL ReorderAll();

private:
    std::vector<std::unique_ptr<TodayReport>> m_reports;
    DWORD m_nextId = 1;
    DWORD m_sendingId = 0;
    TodayReport* m_sending = nullptr;
};
extern CCliReportManager g_reports;
extern HWND g_hRegisteredService; // the service window the item registered with

BOOL UpdateOptions();
void OnItemAction();
void OpenLineReport(const TodayReport& report);
void OpenReportInLinktally(const ReportDefinition& definition, DWORD todayMode);
void CloseMainProgram();
BOOL LaunchMainProgram(const std::wstring& arguments);
// Registers with the service window when one is found; the service's window or null.
HWND RegisterWithService();
// The service the item registered with is gone: results dropped, the retry runs. A new one:
// registered and every line re-ordered.
void CheckService();

class CTodayView {
public:
    static void OnPaint(HWND hwnd, BOOL inTabShell);
    static void GetTodayStrings(HDC dc, const RECT& client, const TodayReport& report, std::wstring& label,
                                std::wstring& values);
    static void DrawNoConnections(HDC dc, HWND hwnd);
    static void DrawAlphaText(HDC dc, const std::wstring& text, const RECT& rect, UINT format, COLORREF colour,
                              int alpha);
};
void CreateItemFont();
void DeleteItemFont();
HFONT GetItemFont();
void DrawSelectionRect(HWND hwnd, HDC dc);
RECT GetLineRect(int line, const RECT& client);
int GetTextWidth(HDC dc, const std::wstring& text);
COLORREF GetTodayTextColor();
COLORREF GetSelectedTextColor();
COLORREF GetSelectionBarColor();
int GetOsVersionNumber();
int GetOsVersionClass();
