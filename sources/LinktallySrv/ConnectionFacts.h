// What loading and pricing stored history needs of a connection from the registry: its
// tariff, the name prefix of its monthly files and the list of connections. Read once and kept
// until the registry changes anywhere under HKLM\Software (its own change notification) or
// the service is told that the settings changed, so a kept fact never outlives a change. A
// load then costs one look at the notification instead of some thirty registry calls.
#pragma once
#include "WatcherHistory.h"
#include <string>
#include <vector>

// The connection's tariff as ReadConnectionTariffFromRegistry reads it.
ConnectionTariff GetKeptConnectionTariff(const std::wstring& connection);
// GetDataFileNamePrefix of the connection's type, name and access point.
std::wstring GetKeptDataFilePrefix(const std::wstring& connection);
// The names ReadConnectionSettings lists, in its order.
std::vector<std::wstring> GetKeptConnectionNames();
// Drops every kept fact; the next look-ups read the registry again.
void ForgetConnectionFacts();
