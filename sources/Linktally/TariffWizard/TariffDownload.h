// Download of a new tariff database over HTTP through the device's connection manager. Only a
// complete file that reads as a tariff database replaces the installed one, in one step.
#pragma once
#include <windows.h>
#include <string>

// Why a download failed; each has its text for the failure message.
enum class TariffDownloadError {
    None,
    NoServer,      // "updatetariffsserver" or "updatetariffsurl" is empty
    NoConnection,  // the connection manager failed or did not connect
    Unreachable,   // session, server connection, request or sending failed
    HttpStatus,    // the server answered another status than 200
    Incomplete,    // fewer bytes than the announced length, or a read failed
    TooLarge,      // more than kMaxTariffDbDownload bytes
    NotADatabase,  // the body does not read as a tariff database
    WriteFailed,   // the temporary file could not be made, written or moved over the database
};

inline constexpr DWORD kMaxTariffDbDownload = 4 * 1024 * 1024;

struct TariffDownloadResult {
    TariffDownloadError error = TariffDownloadError::None;
    DWORD httpStatus = 0; // the status the server gave, for HttpStatus
    bool Succeeded() const { return error == TariffDownloadError::None; }
};

// The server ("host" or "host:port", port 80 when none) and the object path, from the product
// key; a missing value is written back empty.
std::wstring GetUpdateTariffsServer();
std::wstring GetUpdateTariffsUrl();

// Connects, fetches the file into "<database>.tmp", checks it and moves it over the database.
// The database stays byte for byte as it was on every failure, and no temporary file remains.
// True on success; result, when given, says why it failed.
bool DownloadTariffDatabase(TariffDownloadResult* result = nullptr);

// True when the file reads as a tariff database: a country, an operator and a tariff, and its
// last key line is "EOR".
bool IsValidTariffDatabaseFile(const std::wstring& path);

// The reason's text for the failure message (string 194's argument), from the resource library.
std::wstring DescribeDownloadError(const TariffDownloadResult& result);
