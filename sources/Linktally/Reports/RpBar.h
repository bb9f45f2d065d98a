// The Reports view's horizontal bar chart: labels left, bars from a vertical axis, a value scale
// with dashed grid lines below. It reads the view's rows in place and keeps its own bar list.
#pragma once
#include "ReportRows.h"
#include "WinLib.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr int kRpBarControlId = 38260;

struct BarItem {
    std::wstring label;
    uint64_t value = 0;
};

// A scale unit: name behind the numbers and its factor in raw units.
struct BarUnit {
    std::wstring name;
    uint64_t factor = 1;
};

struct ScaleTick {
    uint64_t raw = 0;    // value in raw units
    int offset = 0;      // pixels right of the axis
    uint64_t tenths = 0; // label value in tenths of the unit
    int labelWidth = 0;
    bool labelled = false;
};

struct BarScale {
    std::vector<ScaleTick> ticks;
    size_t unit = 0;
    uint64_t stepTenths = 0; // tenths of raw units between ticks
    size_t labelEvery = 1;
};

// "12" or "12.5" from 125 tenths.
std::wstring FormatTenths(uint64_t tenths);

class CRpBar : public CWindowImpl<CRpBar> {
public:
    DECLARE_WND_CLASS_EX(L"OrnRpBar", 0x000B, COLOR_WINDOW)

    // Row kinds: 0 applications (sorted, the smallest summed into "Other"), 1 time periods.
    // Value kinds: 0 byte counts, 1 hundredths of the currency.
    int m_rowKind = 0;
    int m_valueKind = 0;

    explicit CRpBar(const std::vector<ReportRow>* rows);
    ~CRpBar() override;
    CRpBar(const CRpBar&) = delete;
    CRpBar& operator=(const CRpBar&) = delete;

    // Rebuilds the bars from the rows for the current client size.
    void Layout();
    const std::vector<BarItem>& Bars() const { return m_bars; }
    uint64_t LargestValue() const { return m_largest; }
    int LabelWidth() const { return m_labelWidth; }
    int TextHeight() const { return m_fh; }

    // The bar list for rows in a plot innerHeight pixels high: application rows sorted largest
    // first, with the bars past the fitting count summed into one labelled other (at least one
    // bar always shows).
    static void BuildBars(const std::vector<ReportRow>& rows, int rowKind, int innerHeight, int fh, int g,
                          const std::wstring& other, std::vector<BarItem>& bars);
    // Ticks of a scale up to the largest value v over pw pixels; measure gives a label's width.
    static BarScale ComputeScale(const std::vector<BarUnit>& units, uint64_t v, int pw,
                                 const std::function<int(const std::wstring&)>& measure);
    // The scale units of a value kind.
    static std::vector<BarUnit> Units(int valueKind);

    BEGIN_MSG_MAP(CRpBar)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
        MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
        MESSAGE_HANDLER(WM_SIZE, OnSize)
    END_MSG_MAP()

private:
    const std::vector<ReportRow>* m_rows;
    std::vector<BarItem> m_bars;
    int m_labelWidth = 0;
    uint64_t m_largest = 0;
    HFONT m_font = nullptr;
    HFONT m_bold = nullptr;
    HPEN m_axisPen = nullptr;
    HPEN m_gridPen = nullptr;
    int m_fh = 0;

    LRESULT OnPaint(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/);
    LRESULT OnEraseBkgnd(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/) { return 1; }
    LRESULT OnSize(UINT /*uMsg*/, WPARAM /*wParam*/, LPARAM /*lParam*/, BOOL& /*bHandled*/)
    {
        Layout();
        return 0;
    }
    void PaintBars(HDC dc, const RECT& c);
};
