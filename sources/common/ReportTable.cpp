// The client's read-only view of the service's report heap and the bounded reading of tables.
#include "ReportTable.h"
#include "KernelHeap.h"
#include <cwchar>
#include <utility>

// Gives a client bounded, read-only access to the report tables another process keeps in a shared
// mapping. Construction only stores the name, base and size; Map does the mapping, and GetTable
// and GetNameNode call it themselves. Each address taken from the heap goes through At, which
// answers null unless the view is mapped and the whole record fits. Rows and names are returned as
// copies, while table and node pointers lead into the live mapping and end with Unmap.
CReportHeapView::CReportHeapView(std::wstring name, UINT_PTR base, DWORD size)
    : m_name(std::move(name)), m_base(base), m_size(size)
{
}

bool CReportHeapView::Map()
{
    // Only success is remembered. After a failure each call tries again, so a heap that appears
    // later is picked up.
    if (m_state == ReportHeapState::Mapped)
        return true;
    if (KHeapOpenView(m_name.c_str(), reinterpret_cast<void*>(m_base), m_size)) {
        m_state = ReportHeapState::Mapped;
        return true;
    }
    // Opened only to learn why the view failed: if the mapping exists, its base is taken;
    // otherwise it is missing. The handle is closed at once.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, m_name.c_str());
    const ReportHeapState state = mapping ? ReportHeapState::BaseTaken : ReportHeapState::Missing;
    if (mapping)
        CloseHandle(mapping);
    // Compared before m_state is updated, so repeated failures of this kind print the message
    // once.
    if (state == ReportHeapState::BaseTaken && m_state != state) {
        const std::wstring text = L"Report heap \"" + m_name + L"\": its base address is taken in this "
                                  L"process; report tables cannot be read\n";
        OutputDebugStringW(text.c_str());
    }
    m_state = state;
    return false;
}

void CReportHeapView::Unmap()
{
    if (m_state == ReportHeapState::Mapped)
        KHeapCloseView(reinterpret_cast<const void*>(m_base));
    m_state = ReportHeapState::Unmapped;
}

bool CReportHeapView::Contains(DWORD address, DWORD bytes) const
{
    return At(address, bytes) != nullptr;
}

const void* CReportHeapView::At(DWORD address, DWORD bytes) const
{
    if (m_state != ReportHeapState::Mapped)
        return nullptr;
    return KWordToAddress(address, bytes, m_base, m_size);
}

const ReportResult* CReportHeapView::GetTable(DWORD address)
{
    if (!Map())
        return nullptr;
    return static_cast<const ReportResult*>(At(address, sizeof(ReportResult)));
}

std::vector<ReportTableRow> CReportHeapView::ReadRows(const ReportResult& table)
{
    std::vector<ReportTableRow> rows;
    // The service may change the table meanwhile: take the head and the count once.
    DWORD address = table.firstRow;
    const DWORD count = table.rowCount;
    // Limits the walk when the count is wrong or the links form a circle. A 0x100000-byte heap
    // holds at most 1048576 / 56 = 18724 rows.
    const DWORD most = m_size / sizeof(ReportTableRow);
    for (DWORD i = 0; i < count && i < most && address != 0; ++i) {
        const auto* row = static_cast<const ReportTableRow*>(At(address, sizeof(ReportTableRow)));
        if (!row)
            break;
        // The next link is taken from the copy, so the walk follows the same link the caller
        // receives even if the row changes meanwhile.
        rows.push_back(*row);
        address = rows.back().next;
    }
    return rows;
}

const AppNameNode* CReportHeapView::GetNameNode(DWORD address)
{
    if (!Map())
        return nullptr;
    return static_cast<const AppNameNode*>(At(address, sizeof(AppNameNode)));
}

std::wstring CReportHeapView::ReadAppName(DWORD address)
{
    const AppNameNode* node = GetNameNode(address);
    if (!node)
        return std::wstring();
    // wcsnlen stops at 260 characters, so a name without its zero is not read beyond the node's
    // array.
    return std::wstring(node->name, wcsnlen(node->name, std::size(node->name)));
}

CReportHeapView& GetReportHeapView()
{
    static CReportHeapView view(kReportHeapName, kReportHeapBase, kReportHeapSize);
    return view;
}
