// Messages of the migration's progress dialog, sent by the stages on the worker thread.
#pragma once
#include <windows.h>

// wParam: the bar's new position.
inline constexpr UINT CONVERT_PROGRESS_MESSAGE = WM_USER + 383;
// wParam: the id of the status text in the resource library.
inline constexpr UINT CONVERT_STATUS_MESSAGE = WM_USER + 384;

// The bar runs from 0 to this.
inline constexpr int kConvertProgressRange = 125;

// Sent, not posted, so each update is shown before the stage goes on; nothing without a dialog.
inline void SendConvertProgress(HWND dialog, int position)
{
    if (dialog)
        SendMessageW(dialog, CONVERT_PROGRESS_MESSAGE, static_cast<WPARAM>(position), 0);
}

inline void SendConvertStatus(HWND dialog, UINT stringId)
{
    if (dialog)
        SendMessageW(dialog, CONVERT_STATUS_MESSAGE, stringId, 0);
}
