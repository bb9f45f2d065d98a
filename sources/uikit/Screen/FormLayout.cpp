// The form grid.
#include "FormLayout.h"
#include "Platform.h"

void CFormLayout::NextRect(RECT* rc, int kind, int row, int spanEnd, BOOL extraGap)
{
    const auto X = [](int v) { return (v * g_nDpiX + 48) / 96; };
    const auto Y = [](int v) { return (v * g_nDpiY + 48) / 96; };
    if (row == 1)
        y = top + Y(5);
    if (extraGap)
        y += X(5); // horizontal scale, as the forms were laid out
    const bool label = kind == KIND_LABEL;
    const int h = label ? ((g_nDpiY + 3) * 16) / 96 : Y(20);
    const int after = label ? (g_nDpiY + 48) / 96 : Y(5);
    const int span = (spanEnd - row - 1) * (h + Y(5));
    rc->left = X(14);
    rc->top = y;
    rc->right = area.right - X(14);
    rc->bottom = spanEnd == 0 ? y + h : y + span;
    if (spanEnd == 0 || kind == KIND_COMBO)
        y += h + after; // a combo box's list takes no room in the form
    else
        y += span + after;
}
