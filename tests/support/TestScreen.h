// Test support for screen tests on the device screen: the screen's description, menu bars tapped
// and read back, controls' texts and list rows of other programs, real clicks through X, and
// captures (a failing CScreenTest leaves build/captures/<suite>.<test>.png).
#pragma once
#include "ScreenCapture.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace TestSupport {

// The device screen this test runs on, as its description and the system give it.
struct ScreenInfo {
    int width = 0;          // the system's screen size
    int height = 0;
    int dpi = 0;            // the system's dpi
    bool pocketPc = false;  // "Platform" is "PocketPC"
    std::wstring platform;
    int barHeight = 0;      // top bar and menu bar
    RECT workArea = {};     // between the bars
};
ScreenInfo GetScreenInfo();

// The buttons of a menu bar as its record holds them.
struct MenuBarButtonRecord {
    DWORD command = 0;
    std::wstring text;
    bool enabled = false;
    bool popup = false;
};
struct MenuBarRecord {
    HWND bar = nullptr;
    DWORD flags = 0;
    std::vector<MenuBarButtonRecord> buttons;
};
// The record of the bar owned by the window; false when it has none.
bool ReadMenuBar(HWND owner, MenuBarRecord& record);
// Taps the bar button of the owner (its pop-up's command, or 0 for a button without one); true
// when the bar made the tap.
bool TapMenuBar(HWND owner, int button, UINT command = 0);

// A control's text (any program's window).
std::wstring GetWindowTextOf(HWND hwnd);
// The rows of a list view of another program: columns texts per row.
std::vector<std::vector<std::wstring>> ReadListViewRows(HWND list, int columns);
// The rows of a list panel, whose one cell holds a row's text and then, after a tab, its value.
using LabelValueRows = std::vector<std::pair<std::wstring, std::wstring>>;
LabelValueRows ReadListPanelRows(HWND list);

// A real click through X (xdotool) at a screen position, or at a point of a window (offsets from
// its top-left corner; -1 for its centre).
bool ClickAt(int x, int y);
bool ClickWindow(HWND hwnd, int dx = -1, int dy = -1);

// build/captures, created when missing.
std::wstring CapturesDir();
// The whole screen into <CapturesDir>\<name>.png.
bool SaveScreenCapture(const std::wstring& name);

// Base of screen tests: a failing test leaves its capture.
class CScreenTest : public ::testing::Test {
protected:
    void TearDown() override;
};

} // namespace TestSupport
