// The data store: counted traffic not yet in the monthly data files, as half-hour groups per
// connection and application, with each connection's pending file; and the service's array of
// connection records (ids are position + 1).
#pragma once
#include "ConnectionRecord.h"
#include "TrafficRecord.h"
#include "TrafficSample.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

// One connection's unsaved traffic: a record in the making.
class CConnectionTraffic {
public:
    CConnectionTraffic(DWORD connectionId, std::wstring name, std::wstring secondName, std::wstring pendingPath);

    // Counts the sample under the application of its process or module.
    void AddSample(const TrafficSample& sample);
    // The same with the application key given. A sample older than the last group's half hour
    // (the clock went back) goes into the last group; a count that would pass 32 bits starts a
    // new group with the same key.
    void AddTraffic(const AppNameNode* app, DWORD time, DWORD received, DWORD sent);

    // Rewrites the pending file when there is new traffic. TRUE when the file holds everything
    // counted; the entry stays changed after a failed write, so the next save tries again.
    BOOL Save();
    // Appends the pending file's record to the monthly files (one record per calendar month its
    // groups touch) and deletes the pending file only after every part is in. A pending file
    // that is empty is deleted; one that holds no valid record is kept beside it as ".bad" and
    // nothing of it reaches a monthly file. TRUE when no pending file is left.
    BOOL MoveToMonthFile();
    // A pending file that an earlier move could not empty: tries the move again, and when the
    // file still stays, takes its record over so that later saves keep its traffic.
    void RecoverPendingFile();

    DWORD GetConnectionId() const { return m_connectionId; }
    const std::wstring& GetConnectionName() const { return m_name; }
    const std::wstring& GetSecondName() const { return m_secondName; }
    const std::wstring& GetPendingPath() const { return m_pendingPath; }
    const TrafficRecordData& GetRecord() const { return m_record; }
    TrafficRecordData& GetRecord() { return m_record; }
    BOOL IsDirty() const { return m_dirty; }

private:
    TrafficRecordData m_record; // first-sample time, save time, groups
    DWORD m_connectionId;
    std::wstring m_name;
    std::wstring m_secondName;
    std::wstring m_pendingPath;
    BOOL m_dirty = FALSE;
};

class CTrafficStore {
public:
    // Counts a sample of a known connection: ids 1-3, or a connection record's id.
    void AddSample(const TrafficSample& sample);
    // Saves every entry in order.
    void Flush();
    // The first entry of that connection name (case-sensitive): saved, moved into its monthly
    // file and dropped. An entry whose save failed stays, so its traffic is not lost.
    void CloseConnection(const std::wstring& connectionName);
    // The same for the entry of an id, made when missing, so a pending file left by an earlier
    // run is moved before new traffic is counted.
    void FlushConnection(DWORD connectionId);

    // Appends a record; its id becomes its position + 1 and is returned.
    DWORD AddConnectionRecord(const std::wstring& name, const std::wstring& apn, DWORD counted, DWORD active);
    // "usb", "wifi", "bluetooth" (ids 1-3), moving the pending USB and Wi-Fi files of an earlier run.
    void RegisterFixedConnections();
    std::vector<ConnectionRecord>& GetConnectionRecords() { return m_records; }
    // The record of an id, or null.
    ConnectionRecord* GetConnectionRecord(DWORD connectionId);
    // The record's connection name; empty for 0 and for an id above the records.
    std::wstring GetConnectionNameById(DWORD connectionId) const;

    const std::vector<std::unique_ptr<CConnectionTraffic>>& GetEntries() const { return m_entries; }
    CConnectionTraffic* FindEntry(DWORD connectionId);

private:
    std::unique_ptr<CConnectionTraffic> MakeEntry(DWORD connectionId) const;
    // Saves and moves the entry; removes it unless its save failed.
    void CloseEntry(size_t index);

    std::vector<std::unique_ptr<CConnectionTraffic>> m_entries;
    std::vector<ConnectionRecord> m_records;
};

// The process's store, made on first use.
CTrafficStore& GetTrafficStore();
std::wstring GetConnectionNameById(DWORD connectionId);
// The interned display name of an application key ("system" for device.exe), cached.
const AppNameNode* GetAppDisplayKey(const AppNameNode* appKey);
