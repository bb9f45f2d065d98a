// The report pop-up program: one pop-up of the shell listing the Today connections' traffic,
// with one report order per row kept by the service.
#pragma once
#include "ConnSettings.h"
#include "ReportProtocol.h"
#include "TodayLines.h"
#include <windows.h>
#include <vector>

class CReportPopupList;

inline constexpr wchar_t kReportPopupMutex[] = L"{5E0A7C21-9B3D-4f62-A8E4-6D1C0F2B94A7}";
inline constexpr UINT IDS_POPUP_TEXT = 280;

// Runs the program; the wParam of the last message retrieved.
int RunReportPopup(HINSTANCE instance);
LRESULT CALLBACK ReportPopupCallback(HWND hwnd, UINT msg, WPARAM wParam);

// Orders, cancels and re-orders so that every shown connection has one order; FALSE when an
// order could not be sent.
BOOL SyncReportOrders(CReportPopupList& list);
// Orders one report answered to the reply window, placed after previous (at the front when
// null); FALSE when the service window is not found.
BOOL SendReportOrder(CReportPopupList& list, const ReportDefinition& definition, HWND reply, CliReport* previous);
// The pending order of the connection (names without regard to case) and the one before it.
CliReport* FindOrderByConnection(const wchar_t* connection, CliReport** previous);
// Shown on the Today screen and present: the same count as the Today item's lines.
inline DWORD CountShownConnections(const std::vector<ConnSetting>& settings)
{
    return CountTodayLines(settings);
}
// Cancels every pending order and frees its record; every way out of the program ends here.
void CancelAllReportOrders();

// Heights in pixels: the pop-up's and its list's for n rows of the font's cell height, clamped to
// a screen of the height.
int PopupHeight(DWORD rows, int cellHeight, int caption, int dpiY, int screenHeight);
int PopupListHeight(DWORD rows, int cellHeight, int caption, int dpiY, int screenHeight);
// The pop-up's left and right margin.
int PopupMargin(int dpiX);
