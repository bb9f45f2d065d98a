// The downloading page's finished files, as the install hands them to the application manager.
#include "InstallEngine.h"
#include "Downloads/DownloadList.h"
#include "Downloads/OtherProducts.h"
#include <cwchar>

namespace {

// A destination still ending in "\" is only the folder: that file was never fetched.
std::wstring FilePath(const wchar_t* field, size_t capacity)
{
    // The length is capped at the field's capacity, so a field filled to its last character
    // without a terminator is not read past its end.
    const std::wstring path(field, wcsnlen(field, capacity));
    return (path.empty() || path.back() == L'\\') ? std::wstring() : path;
}

std::wstring FieldText(const wchar_t* field, size_t capacity)
{
    return std::wstring(field, wcsnlen(field, capacity));
}

} // namespace

std::vector<DownloadedFile> CollectDownloads()
{
    std::vector<DownloadedFile> files;
    for (const DownloadItem& item : DownloadList().Snapshot()) {
        DownloadedFile file;
        file.name = FieldText(item.name, kDownloadNameChars);
        file.firstDestination = FilePath(item.firstDestination, kDownloadPathChars);
        file.secondDestination = FilePath(item.secondDestination, kDownloadPathChars);
        // A file without a usable first destination is dropped, even when its second one is
        // filled. An empty second destination is kept and later makes InstallPackage write an ini
        // itself.
        if (!file.firstDestination.empty())
            files.push_back(std::move(file));
    }
    return files;
}

std::vector<OfferedProduct> OfferedProductsOf(const ProductTable& table)
{
    std::vector<OfferedProduct> products;
    // The stored count is capped so the loop stays inside the slots. Unchecked products are kept
    // with their flag, because InstallPackage derives resource ids from the position in this list.
    const uint32_t count = table.count < kMaxOfferedProducts ? table.count : kMaxOfferedProducts;
    for (uint32_t slot = 0; slot < count; ++slot) {
        const OtherProductRecord& record = table.slots[slot];
        products.push_back({record.checked != 0, FieldText(record.name, std::size(record.name)),
                            FieldText(record.packageFile, std::size(record.packageFile))});
    }
    return products;
}
