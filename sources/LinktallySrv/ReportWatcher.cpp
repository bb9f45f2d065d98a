// The report watcher: its table's build, live updates, time-cost shares and the client's notices.
#include "ReportWatcher.h"
#include "AppNames.h"
#include "SrvProtocol.h"
#include "TariffCost.h"
#include "TrafficStore.h"

CReportWatcher::CReportWatcher(const ReportDefinition& definition, HWND replyWindow, DWORD orderId)
    : CTrafficWatcher(definition), m_replyWindow(replyWindow)
{
    m_idWord = orderId;
}

void CReportWatcher::UpdateTimeCost()
{
    ShareUnsavedTimeCost(true);
}

void CReportWatcher::ShareUnsavedTimeCost(bool notify)
{
    const double cost = GetUnsavedTimeCost(m_definition);
    m_table.ShareTimeCost(cost);
    if (cost != m_timeCost) {
        m_timeCost = cost;
        if (notify)
            Notify();
    }
}

void CReportWatcher::Reset()
{
    // The rebuild swaps the new rows in at once, so the client never sees the table emptied
    // between the clear and the build; it hears of the reset when the table is whole again.
    m_resetting = true;
    ResetWatcher();
    m_resetting = false;
    BuildReportTable(m_rowCode, m_columnCode);
    Notify();
}

void CReportWatcher::ClearResult()
{
    if (!m_resetting)
        m_table.ClearReportTable();
}

BOOL CReportWatcher::OnSample(const TrafficSample& sample)
{
    if (!IsSampleForWatcher(*this, sample))
        return FALSE;
    m_bytesSinceDrain += sample.sent + sample.received;
    const ConnectionTariff& tariff = GetSampleTariff(sample);
    const double cost = tariff.hasPeriod ? GetSampleDataCost(tariff.params, sample.sent, sample.received,
                                                             sample.time, GetUsedVolumeBefore(sample))
                                         : 0.0;
    // Only a by-application table needs the name; looking it up costs a process lookup.
    std::wstring appName;
    if (m_rowCode == REPORT_ROWS_BY_APPLICATION)
        appName = GetAppDisplayName(GetAppNameByHandle(ULongToHandle(sample.owner)));
    m_table.AddSample(sample, cost, appName);
    AddUsedVolume(sample);
    return TRUE;
}

void CReportWatcher::Notify()
{
    if (m_resetting || !m_replyWindow || !::IsWindow(m_replyWindow))
        return;
    ::PostMessageW(m_replyWindow, ::RegisterWindowMessageW(kRpChangedMsgName), m_idWord, 0);
}

void CReportWatcher::OnDrainEnd()
{
    m_table.UpdateCurrentRate(m_bytesSinceDrain);
    m_bytesSinceDrain = 0;
}

void CReportWatcher::BuildReportTable(DWORD rowCode, DWORD columnCode)
{
    m_rowCode = rowCode;
    m_columnCode = columnCode;
    // A by-application table carries the unsaved time cost in its shares, so the data store's
    // groups must not hold it as well.
    if (rowCode == REPORT_ROWS_BY_APPLICATION && columnCode == REPORT_COLUMNS_DEFAULT)
        ReloadUnsavedHistory(false);
    m_table.BuildReportTable(m_storedGroups, m_definition, m_fixedFee, rowCode, columnCode, GetAppDisplayKey);
    // The answer or the reset's notice follows; the build itself tells nobody.
    ShareUnsavedTimeCost(false);
}

void CReportWatcher::SendAnswer() const
{
    if (!m_replyWindow || !::IsWindow(m_replyWindow))
        return;
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(m_replyWindow, ::RegisterWindowMessageW(kOrderRpRespMsgName), m_idWord,
                          static_cast<LPARAM>(m_table.GetAddress()), SMTO_NORMAL | SMTO_ABORTIFHUNG,
                          kReportAnswerTimeoutMs, &result);
}
