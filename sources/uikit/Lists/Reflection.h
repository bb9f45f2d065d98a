// Child notifications sent back to the control that sent them, and list-view superclasses, in
// the window template library's manner.
#pragma once
#include <windows.h>

// A reflected message is the original one plus this base.
inline constexpr UINT OCM_BASE = WM_USER + 0x1C00;

// For WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, WM_MEASUREITEM, WM_DELETEITEM and WM_COMPAREITEM from
// a child: sends the reflected message to that child and answers TRUE with its result.
BOOL ReflectChildMessage(HWND parent, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

// Registers className as a superclass of baseClass with the given window procedure (once);
// gives the base class's procedure, or null when the base class is unknown.
WNDPROC RegisterSuperclass(LPCWSTR className, LPCWSTR baseClass, WNDPROC startProc);
