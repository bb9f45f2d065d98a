// ltlyclient: the main job's client of the running service, on the simulated device's side.
//   ltlyclient connect [name]                 the cellular connection is up (default: the first entry)
//   ltlyclient disconnect                     every cellular connection is down
//   ltlyclient clock-start <capture>...       prints the LTLY_CLOCK start of a replay of the captures
//   ltlyclient describe <capture> <out>       guesses the device of a foreign capture, writes its
//                                             description and gives the Wi-Fi adapter its address
//   ltlyclient replay <capture> <description> [<capture> <description>]...
//                                             replays hour by hour through the packet-logging path
//   ltlyclient summary [--tsv <file>]         traffic, cost and alarms from the service's tables
//   ltlyclient export <folder>                this billing month's reports as HTML and CSV
//   ltlyclient export-names                   each present connection and its export files' stem
//   ltlyclient tables                         the live report tables: address, row code, rows, bytes
//   ltlyclient table <connection> <kind> <row code> [<begin> <end>]
//                                             one report's rows and totals, tab-separated; then cancelled
// Exit code 0 on success, 1 when the service or a step failed, 2 on a usage error.
#include "CaptureReplay.h"
#include "Device.h"
#include "Exports.h"
#include "Summary.h"
#include "Tables.h"
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

int Usage()
{
    fwprintf(stderr, L"usage: ltlyclient connect [name] | disconnect | clock-start <capture>...\n"
                     L"       | describe <capture> <description> | replay <capture> <description>...\n"
                     L"       | summary [--tsv <file>] | export <folder> | export-names | tables\n"
                     L"       | table <connection> <kind> <row code> [<begin> <end>]\n");
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return Usage();
    const std::wstring command = argv[1];
    std::vector<std::wstring> args(argv + 2, argv + argc);
    if (command == L"connect" && args.size() <= 1)
        return SetCellularConnected(args.empty() ? L"" : args[0], true);
    if (command == L"disconnect" && args.empty())
        return SetCellularConnected(L"", false);
    if (command == L"clock-start" && !args.empty()) {
        std::wstring error;
        const std::wstring start = GetReplayClockStart(args, error);
        if (start.empty()) {
            fwprintf(stderr, L"ltlyclient: %ls\n", error.c_str());
            return 2;
        }
        wprintf(L"%ls\n", start.c_str());
        return 0;
    }
    if (command == L"describe" && args.size() == 2)
        return DescribeCapture(args[0], args[1]);
    if (command == L"replay" && !args.empty() && args.size() % 2 == 0) {
        std::vector<ReplayInput> inputs;
        for (size_t i = 0; i < args.size(); i += 2)
            inputs.push_back({args[i], args[i + 1]});
        return ReplayCaptures(inputs);
    }
    if (command == L"summary" && (args.empty() || (args.size() == 2 && args[0] == L"--tsv")))
        return PrintSummary(args.empty() ? L"" : args[1]);
    if (command == L"tables" && args.empty())
        return PrintLiveTables();
    if (command == L"table" && (args.size() == 3 || args.size() == 5)) {
        DWORD n[4] = {};
        for (size_t i = 1; i < args.size(); ++i) {
            wchar_t* end = nullptr;
            n[i - 1] = wcstoul(args[i].c_str(), &end, 10);
            if (args[i].empty() || *end)
                return Usage();
        }
        return PrintReportTable(args[0], n[0], n[1], n[2], n[3]);
    }
    if (command == L"export-names" && args.empty())
        return PrintExportNames();
    if (command == L"export" && args.size() == 1)
        return ExportReports(args[0]);
    return Usage();
}
