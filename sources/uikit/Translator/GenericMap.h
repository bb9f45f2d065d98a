// Open-addressing hash map of key and value pointers, and its wide-string form.
#pragma once
#include <cstdint>

// Keys and values point into memory the owner keeps alive; the map owns only its slot array.
class CGenericMap {
public:
    using HashFunc = uint32_t (*)(const void* key);
    using EqualFunc = int (*)(const void* a, const void* b);

    // The slot array is made of groups: an occupancy word, then 32 entries.
    struct Entry {
        const void* key;
        const void* value;
    };
    struct Group {
        uint32_t used;
        Entry entries[32];
    };

    CGenericMap(HashFunc hash = nullptr, EqualFunc equal = nullptr, int requestedExponent = 5);
    virtual ~CGenericMap();
    CGenericMap(const CGenericMap&) = delete;
    CGenericMap& operator=(const CGenericMap&) = delete;

    int Lookup(const void* key, const void** value) const;
    int Insert(const void* key, const void* value);
    int Grow(uint32_t exponent);
    void Clear();

    int Count() const { return m_count; }
    uint32_t Exponent() const { return m_exponent; }
    void SetRequestedExponent(int exponent) { m_requestedExponent = exponent; }

protected:
    HashFunc m_hash;
    EqualFunc m_equal;
    int m_requestedExponent;
    uint32_t m_exponent = 0;
    int m_count = 0;
    Group* m_groups = nullptr;

private:
    uint32_t SlotOf(const void* key) const;
    bool IsUsed(uint32_t slot) const { return (m_groups[slot / 32].used >> (slot % 32)) & 1u; }
    Entry& EntryAt(uint32_t slot) const { return m_groups[slot / 32].entries[slot % 32]; }
};

// Wide-string keys and values, compared exactly.
class CStringPtrMap : public CGenericMap {
public:
    explicit CStringPtrMap(int requestedExponent = 5);
    ~CStringPtrMap() override;

    int Lookup(const wchar_t* key, const wchar_t** value) const;
    int Insert(const wchar_t* key, const wchar_t* value) { return CGenericMap::Insert(key, value); }

    static uint32_t HashString(const void* key);
    static int EqualStrings(const void* a, const void* b);
};
