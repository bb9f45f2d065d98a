// Rows of a form laid out in code, down the screen in 96-dpi units.
#pragma once
#include <windows.h>

struct CFormLayout {
    // Kinds of row: a label, and fields (2 edits, date pickers, check boxes; 3 combo boxes,
    // whose rectangle holds their drop-down list).
    enum { KIND_LABEL = 0, KIND_FIELD = 2, KIND_COMBO = 3 };

    RECT area = {}; // the form's client area; only its right edge is used
    int top = 0;    // y of the first row
    int y = 0;      // where the next row starts

    // The next row's rectangle; row 1 starts the form at the top. spanEnd (when not 0) makes it
    // cover rows up to spanEnd; extraGap puts a gap before it.
    void NextRect(RECT* rc, int kind, int row, int spanEnd, BOOL extraGap);
};
