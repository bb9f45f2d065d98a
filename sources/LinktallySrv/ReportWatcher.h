// The report watcher: one client's report order, whose table in the shared heap every accepted
// sample keeps up to date, and the messages that tell the client of its table.
#pragma once
#include "ReportTableBuilder.h"
#include "TrafficWatcher.h"

// How long the service waits for a client to take an answer before it gives up on it.
inline constexpr UINT kReportAnswerTimeoutMs = 5000;

class CReportWatcher : public CTrafficWatcher {
public:
    // The base construction (period, history, fee) and an empty table from the shared heap; the
    // table is built by BuildReportTable once the watcher is listed.
    CReportWatcher(const ReportDefinition& definition, HWND replyWindow, DWORD orderId);

    // Shares the data store's unsaved time cost over a by-application table's rows, and tells
    // the client when it changed.
    void UpdateTimeCost() override;
    // Renews the period and rebuilds the table; the client then hears of it once.
    void Reset() override;
    void ClearResult() override;
    BOOL OnSample(const TrafficSample& sample) override;
    // Posts "OrnRpChangedMsg" (order id, 0) to the reply window.
    void Notify() override;
    DWORD GetId() override { return m_idWord; }
    // The current rate of the bytes taken since the last drain.
    void OnDrainEnd() override;

    // Builds the table of the ordered codes from the stored groups and shares the time cost.
    void BuildReportTable(DWORD rowCode, DWORD columnCode);
    // Sends "OrnOrderRpRespMsg" (order id, table address) to the reply window, when it is a
    // window, without waiting on a hung client.
    void SendAnswer() const;

    // An order is the pair of the client window and the client's order id.
    bool IsOrder(HWND client, DWORD orderId) const { return client == m_replyWindow && orderId == m_idWord; }
    HWND GetReplyWindow() const { return m_replyWindow; }
    // The client is gone (it ended or crashed) once its reply window is no window.
    bool IsClientGone() const { return !m_replyWindow || !::IsWindow(m_replyWindow); }
    const CReportTable& GetTable() const { return m_table; }

private:
    void ShareUnsavedTimeCost(bool notify);

    HWND m_replyWindow;
    CReportTable m_table;
    DWORD m_rowCode = 0; // as ordered: 2 stays 2 here while the table holds the code chosen
    DWORD m_columnCode = 0;
    bool m_resetting = false; // the base reset's clear and notice wait for the rebuild
};
