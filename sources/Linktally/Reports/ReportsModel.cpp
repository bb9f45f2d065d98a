// Table model.
#include "ReportsModel.h"
#include "Format.h"
#include "ResourceLibrary.h"
#include <iterator>

namespace {

// Lays the view's row set out as one table: the data rows, the fee if shown, then the total. The
// model only reads the set through m_rowSet, so the view must rebuild it before the table draws.
// Text, value and style methods all rely on the same index rules. With three rows and a fee, index
// 3 is the fee, 4 the total and the count 5.
constexpr UINT IDS_NO_DATA = 199;

// Several names may share an icon, as MSN and Windows Live share 13.
struct AppIcon {
    const wchar_t* name;
    int icon;
};

const AppIcon kAppIcons[] = {
    {L"ActiveSync", 2},     {L"Internet Explorer", 1}, {L"Messaging", 8},         {L"Orn Linktally", 9},
    {L"Opera", 10},         {L"MSN", 13},              {L"YouTube", 15},          {L"RSS Hub", 16},
    {L"Google Maps", 18},   {L"RSS Reader", 19},       {L"Samsung Fun Club", 20}, {L"Podcasts", 21},
    {L"Life Diary", 22},    {L"Life Sync", 22},        {L"Windows Live", 13},     {L"Windows Media", 24},
    {L"Streaming Media", 25}, {L"IM+", 28},            {L"Yandex Maps", 30},      {L"QIP", 31},
};

} // namespace

int GetAppIconByName(const std::wstring& name)
{
    // The whole name must match, in either case: "opera" finds 10, while "Opera Mini" gives 0.
    for (const AppIcon& entry : kAppIcons)
        if (_wcsicmp(entry.name, name.c_str()) == 0)
            return entry.icon;
    return 0;
}

bool CReportsModel::FeeShown() const
{
    // A fee below one hundredth was already cut to 0 and gets no row.
    return m_rowSet && m_amountKind == AMOUNT_COST && m_rowSet->fee.Sum() != 0;
}

int CReportsModel::FeeIndex() const
{
    return FeeShown() ? static_cast<int>(m_rowSet->rows.size()) : -1;
}

int CReportsModel::TotalIndex() const
{
    if (!m_rowSet || m_rowSet->rows.empty())
        return -1;
    return static_cast<int>(m_rowSet->rows.size()) + (FeeShown() ? 1 : 0);
}

int CReportsModel::GetItemCount()
{
    if (!m_rowSet)
        return 0;
    const int n = static_cast<int>(m_rowSet->rows.size());
    // Without data rows there is no total, yet a fee still counts: it then stands alone at index
    // 0.
    return (n == 0 ? 0 : n + 1) + (FeeShown() ? 1 : 0);
}

const ReportRow* CReportsModel::RowAt(int row) const
{
    if (!m_rowSet || row < 0)
        return nullptr;
    const int n = static_cast<int>(m_rowSet->rows.size());
    if (row < n)
        return &m_rowSet->rows[static_cast<size_t>(row)];
    // The row is not negative here, so the -1 of an absent fee or total cannot match.
    if (row == FeeIndex())
        return &m_rowSet->fee;
    if (row == TotalIndex())
        return &m_rowSet->total;
    return nullptr;
}

std::wstring CReportsModel::GetItemText(int row)
{
    const ReportRow* r = RowAt(row);
    return r ? r->name : std::wstring();
}

std::wstring CReportsModel::GetItemValueText(int row)
{
    const ReportRow* r = RowAt(row);
    if (!r)
        return std::wstring();
    const uint64_t v = r->Sum();
    // The formatter takes a signed amount; clamping keeps a huge value from turning negative.
    if (m_amountKind == AMOUNT_COST)
        return FormatMoney64(static_cast<int64_t>(v > INT64_MAX ? INT64_MAX : v));
    return FormatTraffic(v, 10, TRUE);
}

BOOL CReportsModel::IsItemGrayed(int row, int /*part*/)
{
    return row >= 0 && row == FeeIndex();
}

BOOL CReportsModel::IsItemBold(int row)
{
    return row >= 0 && row == TotalIndex();
}

std::wstring CReportsModel::GetEmptyText()
{
    return LoadResString(IDS_NO_DATA);
}

int CReportsModel::GetItemIcon(int row)
{
    if (!m_rowSet || row < 0 || row >= static_cast<int>(m_rowSet->rows.size()))
        return -1;
    // Time rows share one icon per level; other levels fall through to the lookup by name.
    if (m_grouping == 1) {
        switch (m_timeLevel) {
        case 1: return 4;
        case 2: return 26;
        case 3: return 27;
        default: break;
        }
    }
    return GetAppIconByName(m_rowSet->rows[static_cast<size_t>(row)].name);
}
