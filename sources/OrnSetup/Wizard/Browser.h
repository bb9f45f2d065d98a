// The desktop's program files folder, the default browser and the maker's addresses.
#pragma once
#include <windows.h>
#include <string>

// The desktop's program files folder; "C:\Program Files" when the system gives none.
std::wstring GetProgramFilesFolder();
// <program files>\Orn Labs\<product>.
std::wstring DefaultDesktopPartFolder(const wchar_t* productName);

// Opens the address in the program the system names for ".htm" files, looked up once per run.
bool OpenInBrowser(const wchar_t* address);
// Forgets the browser found, so the next call looks again.
void ForgetBrowser();
// How many times the browser was looked up.
int BrowserLookups();

// One address of the build ("site", "subscribe", "products"); empty when the build has none.
std::wstring MakerAddress(const wchar_t* name);
// The addresses as the build stores them: UTF-16 lines "name=address".
std::wstring FindMakerAddress(const std::wstring& lines, const wchar_t* name);

// Every byte of the text's UTF-8 form outside the unreserved characters as %XX.
std::wstring PercentEncode(const std::wstring& text);

struct FinishChoice {
    bool newsletter = false;
    bool updates = false;
    bool products = false;
    std::wstring email;
};
// The address the finish page opens for the choice; empty when it opens nothing.
std::wstring FinishPageAddress(const FinishChoice& choice, DWORD productId,
                               const std::wstring& subscribeBase, const std::wstring& productsBase);
