// The maker's other products a build offers (FILE 131) and the table the products page keeps.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

inline constexpr UINT kFileOtherProducts = 131;
inline constexpr int kMaxOfferedProducts = 3;

// Platform mask bits of a product and of the connected device.
inline constexpr uint32_t kPlatformPocketPC = 0x1;
inline constexpr uint32_t kPlatformSmartphone = 0x2;
inline constexpr uint32_t kPlatformOther = 0x1000;

// One record of FILE 131, 10020 bytes; texts UTF-16, zero-terminated inside their field.
struct OtherProductRecord {
    wchar_t name[64];                 // check-box text
    wchar_t description[512];
    uint32_t iconId;                  // FILE resource holding an icon file
    uint32_t reserved;
    wchar_t packageFile[258];         // carried package (FILE 0x700 + slot); empty when downloaded
    wchar_t packageAddress[2084];     // may hold "%LANGUAGE%" and "%SCREEN%"
    wchar_t iniAddress[2084];         // empty when the installer writes the ini
    uint32_t platformMask;
    uint32_t checked;                 // zero in the resource; set when the user leaves the page
};
static_assert(sizeof(wchar_t) == 2);
static_assert(offsetof(OtherProductRecord, iconId) == 1152);
static_assert(offsetof(OtherProductRecord, packageFile) == 1160);
static_assert(offsetof(OtherProductRecord, packageAddress) == 1676);
static_assert(offsetof(OtherProductRecord, iniAddress) == 5844);
static_assert(offsetof(OtherProductRecord, platformMask) == 10012);
static_assert(offsetof(OtherProductRecord, checked) == 10016);
static_assert(sizeof(OtherProductRecord) == 10020);

// The page's table: count 0 to 3 and room for exactly three records. Filled slots are 0..count-1.
struct ProductTable {
    uint32_t count;
    OtherProductRecord slots[kMaxOfferedProducts];
};
static_assert(sizeof(ProductTable) == 4 + 3 * 10020);

// The products page answers WM_GET_PRODUCTS (Wizard.h) with a pointer to its table, or 0 when it
// was never shown. The installing page asks on the main thread and hands the pointer to the
// install thread; the table does not change after the products page was left.
const ProductTable* AskProductTable(HWND productsPage);

// Copies the records of FILE 131 whose mask shares a bit with the device's, in file order, into
// a zeroed table; at most three, whatever the resource's count says, and never more records than
// the data holds. Texts are cut to end inside their fields; "checked" starts clear. Returns the
// number taken.
uint32_t SelectOfferedProducts(const BYTE* data, size_t size, uint32_t deviceMask, ProductTable& table);
