// capgen: makes the bundled captures of the main job from the written traffic plan, or checks
// that the committed ones are what the plan makes.
//   capgen <plan> <output folder>          writes every capture, replay description and totals
//   capgen --check <plan> <folder>         regenerates and compares with the files there
// Exit code 0 on success (or when every file is the same), 1 when writing failed or a file
// differs, 2 on a usage error or a plan that cannot be generated.
#include "Capture.h"
#include "Generator.h"
#include "TrafficPlan.h"
#include <cstdio>
#include <cwchar>

namespace {

int Usage()
{
    fwprintf(stderr, L"usage: capgen <plan> <output folder> | capgen --check <plan> <folder>\n");
    return 2;
}

std::wstring InFolder(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty())
        return name;
    const wchar_t last = folder.back();
    return last == L'\\' || last == L'/' ? folder + name : folder + L"\\" + name;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const bool check = argc == 4 && wcscmp(argv[1], L"--check") == 0;
    if (argc != 3 && !check)
        return Usage();
    const std::wstring planPath = argv[check ? 2 : 1];
    const std::wstring folder = argv[check ? 3 : 2];
    TrafficPlan plan;
    std::vector<GeneratedFile> files;
    std::wstring error;
    if (!ReadTrafficPlan(planPath, plan, error) || !GenerateFromPlan(plan, files, error)) {
        fwprintf(stderr, L"capgen: %ls\n", error.c_str());
        return 2;
    }
    int status = 0;
    for (const GeneratedFile& file : files) {
        const std::wstring path = InFolder(folder, file.name);
        if (check) {
            std::vector<BYTE> committed;
            if (!ReadWholeFile(path, committed) || committed != file.bytes) {
                fwprintf(stderr, L"capgen: %ls is not what the plan makes\n", path.c_str());
                status = 1;
            }
        } else if (!WriteWholeFile(path, file.bytes)) {
            fwprintf(stderr, L"capgen: cannot write %ls\n", path.c_str());
            status = 1;
        } else {
            wprintf(L"capgen: wrote %ls (%zu bytes)\n", path.c_str(), file.bytes.size());
        }
    }
    if (check && status == 0)
        wprintf(L"capgen: all %zu files are what the plan makes\n", files.size());
    return status;
}
