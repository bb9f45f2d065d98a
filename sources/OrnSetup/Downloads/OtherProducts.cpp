/*
 * Copies the product records that fit the connected device out of untrusted-length resource data
 * into a fixed table, and fetches the pointer to such a table from the products page by a sent
 * message.
 */
#include "OtherProducts.h"
#include "Wizard/Wizard.h"
#include <cstring>
#include <cwchar>

namespace {
template <size_t N>
void Terminate(wchar_t (&field)[N])
{
    field[N - 1] = L'\0';
}
} // namespace

uint32_t SelectOfferedProducts(const BYTE* data, size_t size, uint32_t deviceMask, ProductTable& table)
{
    std::memset(&table, 0, sizeof(table));
    if (!data || size < sizeof(uint32_t))
        return 0;
    uint32_t count = 0;
    std::memcpy(&count, data, sizeof(count));
    // Only whole records count: 25,000 bytes hold two, since (25,000 - 4) / 10,020 is 2, so a
    // stated count of 5 is lowered to 2 and the loop never reads past the data.
    const size_t present = (size - sizeof(uint32_t)) / sizeof(OtherProductRecord);
    if (count > present)
        count = static_cast<uint32_t>(present);
    for (uint32_t i = 0; i < count && table.count < kMaxOfferedProducts; ++i) {
        OtherProductRecord record;
        std::memcpy(&record, data + sizeof(uint32_t) + i * sizeof(OtherProductRecord), sizeof(record));
        if (!(record.platformMask & deviceMask))
            continue;
        Terminate(record.name);
        Terminate(record.description);
        Terminate(record.packageFile);
        Terminate(record.packageAddress);
        Terminate(record.iniAddress);
        record.checked = 0;
        table.slots[table.count++] = record;
    }
    return table.count;
}

const ProductTable* AskProductTable(HWND productsPage)
{
    if (!productsPage)
        return nullptr;
    return reinterpret_cast<const ProductTable*>(::SendMessageW(productsPage, WM_GET_PRODUCTS, 0, 0));
}
