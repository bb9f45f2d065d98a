// Stand-in for a view that is not built yet: the view's title band and one line saying so,
// closed by ok.
#pragma once
#include "ViewDialog.h"

class CNotBuiltView : public CViewDialog {
public:
    explicit CNotBuiltView(UINT titleId) : CViewDialog(titleId, std::wstring()) {}

    LRESULT OnInitDialog(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
};

// Runs the stand-in modally over the active window with the action's title.
void RunNotBuiltView(UINT titleId, LPARAM param);
