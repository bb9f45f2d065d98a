// Connection facts kept between registry changes.
#include "ConnectionFacts.h"
#include "ConnSettings.h"
#include "ConnectionList.h"
#include "DataFiles.h"
#include "Network.h"
#include "RegChange.h"
#include "StringUtil.h"
#include <map>
#include <optional>
#include <type_traits>

namespace {

struct Facts {
    std::optional<ConnectionTariff> tariff;
    std::optional<std::wstring> filePrefix;
};

class CFactsStore {
public:
    template <class Read>
    auto Get(const std::wstring& connection, std::optional<std::invoke_result_t<Read>> Facts::*slot, Read read)
    {
        AcquireSRWLockExclusive(&m_lock);
        if (!Current()) {
            ReleaseSRWLockExclusive(&m_lock);
            return read();
        }
        auto& kept = m_facts[ToLower(connection)].*slot;
        if (!kept)
            kept = read();
        auto value = *kept;
        ReleaseSRWLockExclusive(&m_lock);
        return value;
    }

    std::vector<std::wstring> Names()
    {
        AcquireSRWLockExclusive(&m_lock);
        const bool current = Current();
        if (!current || !m_names) {
            std::vector<ConnSetting> settings;
            ReadConnectionSettings(settings);
            std::vector<std::wstring> names;
            for (const ConnSetting& setting : settings)
                names.push_back(setting.name);
            if (current)
                m_names = names;
            ReleaseSRWLockExclusive(&m_lock);
            return names;
        }
        std::vector<std::wstring> names = *m_names;
        ReleaseSRWLockExclusive(&m_lock);
        return names;
    }

    void Forget()
    {
        AcquireSRWLockExclusive(&m_lock);
        Clear();
        ReleaseSRWLockExclusive(&m_lock);
    }

private:
    void Clear()
    {
        m_facts.clear();
        m_names.reset();
    }

    // True when kept facts may be used: the notification is armed and has seen no change since
    // they were read. It is re-armed before the registry is read again, so a change made while
    // reading is seen at the next look-up. Without a notification nothing is kept.
    bool Current()
    {
        if (m_change == INVALID_HANDLE_VALUE) {
            Clear();
            // HKLM\Software itself: the product key may be deleted and made anew, and a watch
            // on a deleted key would hear nothing of the new one.
            HKEY software = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_NOTIFY, &software) != ERROR_SUCCESS)
                return false;
            m_change = CeFindFirstRegChange(software, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET);
            RegCloseKey(software);
            return m_change != INVALID_HANDLE_VALUE;
        }
        if (WaitForSingleObject(m_change, 0) != WAIT_OBJECT_0)
            return true;
        Clear();
        if (CeFindNextRegChange(m_change))
            return true;
        CeFindCloseRegChange(m_change);
        m_change = INVALID_HANDLE_VALUE;
        return false;
    }

    SRWLOCK m_lock = SRWLOCK_INIT;
    HANDLE m_change = INVALID_HANDLE_VALUE;
    std::map<std::wstring, Facts> m_facts; // by lower-case connection name
    std::optional<std::vector<std::wstring>> m_names;
};

// Never destroyed: look-ups may still come while the program ends.
CFactsStore& Store()
{
    static CFactsStore* store = new CFactsStore;
    return *store;
}

} // namespace

ConnectionTariff GetKeptConnectionTariff(const std::wstring& connection)
{
    return Store().Get(connection, &Facts::tariff, [&] { return ReadConnectionTariffFromRegistry(connection); });
}

std::wstring GetKeptDataFilePrefix(const std::wstring& connection)
{
    return Store().Get(connection, &Facts::filePrefix, [&] {
        return GetDataFileNamePrefix(GetConnectionType(connection), connection, GetApnByConnectionName(connection));
    });
}

std::vector<std::wstring> GetKeptConnectionNames()
{
    return Store().Names();
}

void ForgetConnectionFacts()
{
    Store().Forget();
}
