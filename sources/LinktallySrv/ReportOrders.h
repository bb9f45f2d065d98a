// The service's side of the report protocol: report orders, their cancels and export requests as
// they arrive by WM_COPYDATA. An order is the pair of the client window and its order id.
#pragma once
#include <windows.h>

class CReportWatcher;

// CD_CREATE_REPORT: a payload of the order's size makes a report watcher, lists it, builds its
// table and answers the reply window with "OrnOrderRpRespMsg". Any other payload, and an order
// whose reply window is no window (before or after the answer), is dropped. Answers 0.
LRESULT CreateReportOrder(const COPYDATASTRUCT& data, HWND srvWnd);
// CD_DELETE_REPORT from the client window: destroys that client's report watcher of the
// payload's order id with its table; another client's order of the same id stays. Answers 0.
LRESULT DeleteReportOrder(HWND client, const COPYDATASTRUCT& data, HWND srvWnd);
// CD_EXPORT_REPORT: writes the report of the request's definition as HTML or CSV to its path,
// which must end within its array and lie inside the volatile folder. Answers 0 when the file
// was written, 1 when nothing was (a refused payload, path or format, an empty report, a file
// that cannot be written).
LRESULT ExportReportRequest(const COPYDATASTRUCT& data);

// Destroys every report watcher, with its table, whose client window is gone, so the orders
// of clients that crashed do not fill the report heap; re-evaluates timer 2 when any went.
// How many were dropped.
size_t DropGoneReportOrders(HWND srvWnd);

// The listed report watcher of the order, or null.
CReportWatcher* FindReportOrder(HWND client, DWORD orderId);
