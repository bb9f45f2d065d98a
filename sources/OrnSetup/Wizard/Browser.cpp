/*
 * Works out the default folder for the desktop part, builds the web addresses the wizard offers
 * and opens them in the program registered for ".htm" files. The addresses come from a text
 * resource; FinishPageAddress turns the finish page's choices into one canonical https address, or
 * an empty string when nothing is to be opened. OpenInBrowser looks the browser up until it finds
 * one and then keeps it in file-level variables, which ForgetBrowser clears. These variables have
 * no lock, so the calls belong on one thread.
 */
#include "Browser.h"
#include "Setup/SetupConfig.h"
#include "Setup/SetupFiles.h"
#include "resource.h"
#include <shellapi.h>
#include <shlobj.h>
#include <wininet.h>
#include <cstdio>

namespace {

std::wstring g_browser;
// Set only after a successful lookup, so a failed one is tried again on the next call.
bool g_browserKnown = false;
// Counts attempts, failed ones included; ForgetBrowser leaves it alone.
int g_lookups = 0;

// Counted in characters before encoding, which can make the text in the address much longer.
constexpr size_t kMaxEmail = 254;
constexpr DWORD kMaxAddress = 1024;

} // namespace

std::wstring GetProgramFilesFolder()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder))
        || !folder[0])
        return L"C:\\Program Files";
    return folder;
}

std::wstring DefaultDesktopPartFolder(const wchar_t* productName)
{
    std::wstring folder = GetProgramFilesFolder();
    // Without this, a root such as "D:\" would give a doubled backslash in the joined path.
    if (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder + L"\\Orn Labs\\" + productName;
}

bool OpenInBrowser(const wchar_t* address)
{
    if (!g_browserKnown) {
        ++g_lookups;
        const std::wstring probe = TempFilePath(L"tmp.htm");
        if (probe.empty())
            return false;
        bool created = false;
        // FindExecutableW needs a file that exists, so an empty one is made for the lookup. A file
        // already there serves as it is and is not deleted afterwards.
        if (GetFileAttributesW(probe.c_str()) == INVALID_FILE_ATTRIBUTES) {
            HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
                created = true;
            }
        }
        wchar_t program[MAX_PATH] = {};
        // FindExecutableW and ShellExecuteW both report success by a value above 32.
        const auto found = reinterpret_cast<INT_PTR>(FindExecutableW(probe.c_str(), nullptr, program));
        if (created)
            DeleteFileW(probe.c_str());
        if (found <= 32 || !program[0])
            return false;
        g_browser = program;
        g_browserKnown = true;
    }
    // The browser is started with the address as its parameter, so the program registered for
    // ".htm" files is used whatever handles the address's protocol.
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", g_browser.c_str(), address, nullptr, SW_SHOWNORMAL));
    return started > 32;
}

void ForgetBrowser()
{
    g_browser.clear();
    g_browserKnown = false;
}

int BrowserLookups()
{
    return g_lookups;
}

std::wstring FindMakerAddress(const std::wstring& lines, const wchar_t* name)
{
    // The equals sign is part of the key, so "site" does not match a line that begins "sitemap=".
    const std::wstring key = std::wstring(name) + L"=";
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find_first_of(L"\r\n", at);
        if (end == std::wstring::npos)
            end = lines.size();
        // The key is compared at the start of a line only. As a name holds no line break, a match
        // lies wholly before end and the length below cannot wrap. The empty line between CR and
        // LF is simply passed over.
        if (lines.compare(at, key.size(), key) == 0)
            return lines.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return {};
}

std::wstring MakerAddress(const wchar_t* name)
{
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!LoadFileResource(FILE_MAKER_ADDRESSES, &data, &size, false))
        return {};
    // The size is in bytes and is halved for UTF-16 characters; the string holds its own copy
    // before the buffer goes.
    const std::wstring lines(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
    delete[] data;
    return FindMakerAddress(lines, name);
}

std::wstring PercentEncode(const std::wstring& text)
{
    // The first call only measures. An empty text measures 0 and comes back empty.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes > 0 ? bytes : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            bytes, nullptr, nullptr);
    std::wstring out;
    // The bytes are taken as unsigned so that those above 127 keep two hex digits: "é" is C3 A9 in
    // UTF-8 and becomes "%C3%A9".
    for (unsigned char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~') {
            out += static_cast<wchar_t>(c);
        } else {
            wchar_t hex[4];
            swprintf(hex, 4, L"%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::wstring FinishPageAddress(const FinishChoice& choice, DWORD productId,
                               const std::wstring& subscribeBase, const std::wstring& productsBase)
{
    std::wstring address;
    // Updates or the newsletter lead to the subscription address, with products added as a
    // parameter; products alone leads to the product page.
    if (choice.updates || choice.newsletter) {
        if (subscribeBase.empty())
            return {};
        std::wstring email = choice.email.substr(0, kMaxEmail);
        // For product 7, the address a@b and updates alone, the query reads
        // "product_id=7&email=a%40b&updates=yes".
        address = subscribeBase + L"/support/installer.asp?product_id=" + std::to_wstring(productId)
                  + L"&email=" + PercentEncode(email);
        if (choice.products)
            address += L"&products=yes";
        if (choice.updates)
            address += L"&updates=yes";
        if (choice.newsletter)
            address += L"&newsletter=yes";
    } else if (choice.products) {
        if (productsBase.empty())
            return {};
        address = productsBase + L"/products";
    } else {
        return {};
    }
    // Only secure addresses of the build go out; the query is already encoded.
    if (address.compare(0, 8, L"https://") != 0)
        return {};
    wchar_t canonical[kMaxAddress + 1] = {};
    // The length goes in as the buffer's room and comes back as the characters written. An address
    // that does not fit makes the call fail and nothing is opened. Browser mode leaves the part
    // after "?" as it was encoded above.
    DWORD length = kMaxAddress;
    if (!InternetCanonicalizeUrlW(address.c_str(), canonical, &length, ICU_BROWSER_MODE))
        return {};
    return std::wstring(canonical, length);
}
