// Configuration manager stand-in: a small XML reader and the answers of the simulated device.
#include "CfgMgr.h"
#include <cwctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Answers provisioning requests as a simulated device would, with its connection entries and its
// refusal switch kept in the registry. DMProcessConfigXML has CXmlReader turn the text into a tree
// of Element, then handles the children of the document in order: queries list the entries by
// section, a nested query asks for one access point name, and an uninstall request is counted in
// the registry. The answers are appended to one string, handed out only if every child succeeded.
// Each Element owns its children, so pointers into the tree last as long as the document.
struct Element {
    std::wstring name;
    std::map<std::wstring, std::wstring> attrs;
    std::vector<std::unique_ptr<Element>> children;

    // A missing attribute and an empty one both come back as an empty string.
    std::wstring Attr(const wchar_t* key) const
    {
        auto it = attrs.find(key);
        return it == attrs.end() ? std::wstring() : it->second;
    }
};

// Works in a single pass and does not look again at what it has put out, so &amp;lt; becomes &lt;
// and goes no further.
std::wstring Unescape(const std::wstring& s)
{
    static const struct {
        const wchar_t* entity;
        wchar_t c;
    } kEntities[] = {{L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == L'&')
            for (const auto& e : kEntities) {
                const size_t n = wcslen(e.entity);
                if (s.compare(i, n, e.entity) == 0) {
                    out += e.c;
                    i += n;
                    replaced = true;
                    break;
                }
            }
        // An ampersand that starts none of the five entities is copied as it stands.
        if (!replaced)
            out += s[i++];
    }
    return out;
}

// Apostrophes can stay as they are, because the attributes written here are enclosed in double
// quotes.
std::wstring Escape(const std::wstring& s)
{
    std::wstring out;
    for (wchar_t c : s) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Elements and attributes only; text, comments and declarations are skipped.
class CXmlReader {
public:
    explicit CXmlReader(const std::wstring& text) : m_text(text) {}

    std::unique_ptr<Element> ReadDocument()
    {
        auto root = std::make_unique<Element>();
        // The made-up root has an empty closing name, which lets the end of the text finish it.
        // Exactly one top-level element is accepted.
        if (!ReadChildren(*root, L"") || root->children.size() != 1)
            return nullptr;
        return std::move(root->children.front());
    }

private:
    // Reads on from m_pos until the end tag named by closing, calling itself for each nested
    // element. If the text ends first, only the outermost call, with its empty name, succeeds, so
    // an unclosed element fails the whole document.
    bool ReadChildren(Element& parent, const std::wstring& closing)
    {
        for (;;) {
            const size_t lt = m_text.find(L'<', m_pos);
            if (lt == std::wstring::npos)
                return closing.empty();
            m_pos = lt + 1;
            // Tested before the other declarations, which end at the first closing bracket; a
            // comment may contain one.
            if (m_text.compare(m_pos, 3, L"!--") == 0) {
                const size_t end = m_text.find(L"-->", m_pos);
                if (end == std::wstring::npos)
                    return false;
                m_pos = end + 3;
                continue;
            }
            if (m_pos < m_text.size() && (m_text[m_pos] == L'?' || m_text[m_pos] == L'!')) {
                const size_t end = m_text.find(L'>', m_pos);
                if (end == std::wstring::npos)
                    return false;
                m_pos = end + 1;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == L'/') {
                ++m_pos;
                const std::wstring name = ReadName();
                SkipSpace();
                if (name != closing || !Expect(L'>'))
                    return false;
                return true;
            }
            auto child = std::make_unique<Element>();
            child->name = ReadName();
            if (child->name.empty())
                return false;
            bool selfClosing = false;
            for (;;) {
                SkipSpace();
                if (Expect(L'>'))
                    break;
                if (m_text.compare(m_pos, 2, L"/>") == 0) {
                    m_pos += 2;
                    selfClosing = true;
                    break;
                }
                const std::wstring key = ReadName();
                SkipSpace();
                if (key.empty() || !Expect(L'='))
                    return false;
                SkipSpace();
                if (m_pos >= m_text.size() || (m_text[m_pos] != L'"' && m_text[m_pos] != L'\''))
                    return false;
                const wchar_t quote = m_text[m_pos++];
                // The value runs to the next quote of the same kind, so the other kind may stand
                // inside it.
                const size_t end = m_text.find(quote, m_pos);
                if (end == std::wstring::npos)
                    return false;
                // Entities are decoded only after the closing quote is found, so an escaped quote
                // does not end the value. If a name is repeated, the last value wins.
                child->attrs[key] = Unescape(m_text.substr(m_pos, end - m_pos));
                m_pos = end + 1;
            }
            // After this call m_pos is past the child's end tag, and the loop goes on with its
            // next sibling.
            if (!selfClosing && !ReadChildren(*child, child->name))
                return false;
            parent.children.push_back(std::move(child));
        }
    }

    // Returns an empty string, without moving, when no name starts here; the callers that read
    // elements and attributes take that as a syntax error.
    std::wstring ReadName()
    {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && (iswalnum(m_text[m_pos]) || wcschr(L"-_:.", m_text[m_pos])))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

    void SkipSpace()
    {
        while (m_pos < m_text.size() && iswspace(m_text[m_pos]))
            ++m_pos;
    }

    // Moves on only when the character matches, so after a false the caller can try another form
    // at the same place, as the start tag loop does.
    bool Expect(wchar_t c)
    {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Only a reference, so the string must outlive the reader.
    const std::wstring& m_text;
    size_t m_pos = 0;
};

struct Entry {
    std::wstring name;
    std::wstring section;
    std::wstring deviceType;
    std::wstring deviceName;
    std::wstring apn;
};

std::wstring ReadValue(HKEY key, const wchar_t* name, const wchar_t* fallback)
{
    wchar_t buf[512];
    // One character of the buffer is held back for the terminator set below, since a registry
    // string may be stored without one. A value that does not fit, like one of another type, gives
    // the fallback.
    DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS
        || type != REG_SZ)
        return fallback;
    buf[size / sizeof(wchar_t)] = L'\0';
    return buf;
}

std::vector<Entry> ReadEntries()
{
    std::vector<Entry> entries;
    HKEY root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConnMgrEntriesKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return entries;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // The call replaces len with the length of the name it found, so it has to be reset to the
        // full buffer each time.
        DWORD len = 256;
        if (RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY h;
        if (RegOpenKeyExW(root, name, 0, KEY_READ, &h) != ERROR_SUCCESS)
            continue;
        // A subkey without any values still makes an entry: a cellular one with an empty access
        // point name.
        entries.push_back({name, ReadValue(h, L"Section", L"GPRS"), ReadValue(h, L"DeviceType", L"modem"),
                           ReadValue(h, L"DeviceName", L"Cellular Line"), ReadValue(h, L"Apn", L"")});
        RegCloseKey(h);
    }
    RegCloseKey(root);
    return entries;
}

bool DeviceRefuses()
{
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigManagerKey, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    // A missing value leaves this at 0, so the device refuses only when told to.
    DWORD fail = 0, size = sizeof(fail);
    RegQueryValueExW(h, L"Fail", nullptr, nullptr, reinterpret_cast<BYTE*>(&fail), &size);
    RegCloseKey(h);
    return fail != 0;
}

std::wstring Parm(const std::wstring& name, const std::wstring& value)
{
    return L"<parm name=\"" + Escape(name) + L"\" value=\"" + Escape(value) + L"\"/>";
}

// One entry as the device lists it: device type and name come before the device-specific part.
std::wstring EntryXml(const Entry& e)
{
    std::wstring xml = L"<characteristic type=\"" + Escape(e.name) + L"\">";
    xml += Parm(L"Enabled", L"1");
    xml += Parm(L"DeviceType", e.deviceType);
    xml += Parm(L"DeviceName", e.deviceName);
    if (_wcsicmp(e.section.c_str(), L"GPRS") == 0)
        xml += L"<characteristic type=\"DevSpecificCellular\">" + Parm(L"GPRSInfoValid", L"1")
               + Parm(L"GPRSInfoAccessPointName", e.apn) + L"</characteristic>";
    else
        xml += L"<characteristic type=\"DevSpecificUnimodem\">" + Parm(L"DeviceConfig", L"") + L"</characteristic>";
    return xml + L"</characteristic>";
}

// Entries of any section other than the one asked for are left out; with none to list, the answer
// is an empty characteristic, not an error.
std::wstring SectionXml(const std::wstring& type, const std::vector<Entry>& entries)
{
    const std::wstring section = type == L"CM_GPRSEntries" ? L"GPRS" : L"PPP";
    std::wstring xml = L"<characteristic type=\"" + type + L"\">";
    for (const Entry& e : entries)
        if (_wcsicmp(e.section.c_str(), section.c_str()) == 0)
            xml += EntryXml(e);
    return xml + L"</characteristic>";
}

// Gives null for no child, several children or another name, so a caller can follow a fixed path
// down the tree and test only its end.
const Element* OnlyChild(const Element& e, const wchar_t* name)
{
    return e.children.size() == 1 && e.children[0]->name == name ? e.children[0].get() : nullptr;
}

// <characteristic type="CM_GPRSEntries"><characteristic type="NAME"><characteristic
// type="DevSpecificCellular"><parm-query name="GPRSInfoAccessPointName"/>...
HRESULT AnswerApnQuery(const Element& gprs, std::wstring& result)
{
    const Element* entry = OnlyChild(gprs, L"characteristic");
    const Element* cellular = entry ? OnlyChild(*entry, L"characteristic") : nullptr;
    const Element* query = cellular ? OnlyChild(*cellular, L"parm-query") : nullptr;
    // A query that was found implies that the two levels above it were found too, so they need no
    // test of their own.
    if (!query || cellular->Attr(L"type") != L"DevSpecificCellular"
        || query->Attr(L"name") != L"GPRSInfoAccessPointName")
        return E_FAIL;
    for (const Entry& e : ReadEntries()) {
        // The section is compared without regard to case, the entry's name exactly.
        if (_wcsicmp(e.section.c_str(), L"GPRS") != 0 || e.name != entry->Attr(L"type"))
            continue;
        result += L"<characteristic type=\"CM_GPRSEntries\"><characteristic type=\"" + Escape(e.name)
                  + L"\"><characteristic type=\"DevSpecificCellular\">" + Parm(L"GPRSInfoAccessPointName", e.apn)
                  + L"</characteristic></characteristic></characteristic>";
        return S_OK;
    }
    return E_FAIL;
}

HRESULT TakeUninstall(const Element& uninstall)
{
    // Programs are counted one by one, so those ahead of a malformed one stay counted when the
    // request is rejected.
    for (const auto& app : uninstall.children) {
        const Element* parm = OnlyChild(*app, L"parm");
        if (app->name != L"characteristic" || !parm || parm->Attr(L"name") != L"uninstall"
            || parm->Attr(L"value") != L"1")
            return E_INVALIDARG;
        HKEY h;
        const std::wstring key = std::wstring(kConfigManagerKey) + L"\\Uninstalled";
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)
            != ERROR_SUCCESS)
            return E_FAIL;
        const std::wstring name = app->Attr(L"type");
        // A program without a value yet starts from 0, so its first uninstall stores 1 and its
        // second 2.
        DWORD count = 0, size = sizeof(count);
        RegQueryValueExW(h, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size);
        ++count;
        RegSetValueExW(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count));
        RegCloseKey(h);
    }
    return S_OK;
}

} // namespace

// On success the caller owns the text in out, allocated with new[]; on failure a given out is left
// null. The syntax is checked before the refusal switch, so a malformed request gets E_INVALIDARG
// even from a refusing device.
HRESULT DMProcessConfigXML(LPCWSTR xmlIn, DWORD /*flags*/, LPWSTR* out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (!xmlIn)
        return E_INVALIDARG;
    const std::wstring text = xmlIn;
    auto doc = CXmlReader(text).ReadDocument();
    if (!doc || doc->name != L"wap-provisioningdoc")
        return E_INVALIDARG;
    if (DeviceRefuses())
        return E_FAIL;

    std::wstring result = L"<wap-provisioningdoc>";
    std::vector<Entry> entries;
    // A flag of its own, because an empty list is a valid result and must not cause a second
    // reading.
    bool entriesRead = false;
    for (const auto& child : doc->children) {
        const std::wstring type = child->Attr(L"type");
        HRESULT hr = S_OK;
        if (child->name == L"characteristic-query" && (type == L"CM_GPRSEntries" || type == L"CM_PPPEntries")) {
            if (!entriesRead) {
                entries = ReadEntries();
                entriesRead = true;
            }
            result += SectionXml(type, entries);
        } else if (child->name == L"characteristic" && type == L"CM_GPRSEntries") {
            hr = AnswerApnQuery(*child, result);
        } else if (child->name == L"characteristic" && type == L"UnInstall") {
            hr = TakeUninstall(*child);
        } else {
            hr = E_FAIL;
        }
        // The first failure ends the request and drops the answers gathered so far, but uninstalls
        // already counted remain in the registry.
        if (FAILED(hr))
            return hr;
    }
    result += L"</wap-provisioningdoc>";
    *out = new wchar_t[result.size() + 1];
    // This copies the characters without a terminator, which is why one more was allocated and is
    // set next.
    result.copy(*out, result.size());
    (*out)[result.size()] = L'\0';
    return S_OK;
}
