// Open-addressing hash map: golden-ratio slots, linear probes, at most half full.
#include "GenericMap.h"
#include <cstdlib>
#include <cwchar>

namespace {
// Keeps key and value pointers in a flat array of 2^exponent slots. Lookup and Insert probe alike,
// from the key's home slot to a match or the first free slot. Insert allocates the array on first
// use and calls Grow when a new entry would pass half full; Grow puts the old entries back through
// Insert. Single entries are not removed, so probe chains have no gaps.
constexpr uint32_t kMaxExponent = 24;
}

CGenericMap::CGenericMap(HashFunc hash, EqualFunc equal, int requestedExponent)
    : m_hash(hash), m_equal(equal), m_requestedExponent(requestedExponent)
{
}

CGenericMap::~CGenericMap()
{
    Clear();
}

uint32_t CGenericMap::SlotOf(const void* key) const
{
    // A 32-bit shift by 32 is undefined, so exponent 0 is answered apart. Otherwise the top bits
    // of the product pick the slot: hash 1 at exponent 5 gives 0x9E3779B9 >> 27 = 19.
    if (m_exponent == 0)
        return 0;
    return (m_hash(key) * 0x9E3779B9u) >> (32 - m_exponent);
}

int CGenericMap::Lookup(const void* key, const void** value) const
{
    if (!m_groups || !m_hash || !m_equal)
        return 0;
    const uint32_t mask = (1u << m_exponent) - 1;
    // Insert leaves at least half the slots free, so the walk ends; the mask takes it from the
    // last slot to slot 0.
    for (uint32_t s = SlotOf(key); IsUsed(s); s = (s + 1) & mask) {
        const Entry& e = EntryAt(s);
        if (m_equal(e.key, key)) {
            if (value)
                *value = e.value;
            return 1;
        }
    }
    return 0;
}

int CGenericMap::Insert(const void* key, const void* value)
{
    if (!m_hash || !m_equal)
        return 0;
    if (!m_groups) {
        const int requested = m_requestedExponent < 0 ? 0 : m_requestedExponent;
        if (!Grow(static_cast<uint32_t>(requested)))
            return 0;
    }
    for (;;) {
        const uint32_t mask = (1u << m_exponent) - 1;
        uint32_t s = SlotOf(key);
        for (; IsUsed(s); s = (s + 1) & mask) {
            Entry& e = EntryAt(s);
            if (m_equal(e.key, key)) {
                e.value = value;
                return 1;
            }
        }
        // An exponent of 0 holds nothing: the first entry already grows it.
        if (m_exponent > 0 && (1u << (m_exponent - 1)) >= static_cast<uint32_t>(m_count) + 1) {
            m_groups[s / 32].used |= 1u << (s % 32);
            EntryAt(s) = {key, value};
            ++m_count;
            return 1;
        }
        // With 32 slots the 16th entry fits and the 17th comes here. The rebuild moves entries, so
        // the loop must probe again.
        if (!Grow(m_exponent + 1))
            return 0;
    }
}

int CGenericMap::Grow(uint32_t exponent)
{
    if (exponent == m_exponent && m_groups)
        return 1;
    if (exponent > kMaxExponent)
        return 0;
    // Tables below 32 slots still take one whole group.
    const size_t groups = exponent >= 5 ? (size_t{1} << exponent) / 32 : 1;
    auto* fresh = static_cast<Group*>(calloc(groups, sizeof(Group)));
    if (!fresh)
        return 0;
    Group* old = m_groups;
    const uint32_t oldSlots = old ? (1u << m_exponent) : 0;
    m_groups = fresh;
    m_exponent = exponent;
    // Insert recounts the entries, and needs the new array and exponent in place first.
    m_count = 0;
    for (uint32_t s = 0; s < oldSlots; ++s) {
        const Group& g = old[s / 32];
        if ((g.used >> (s % 32)) & 1u)
            Insert(g.entries[s % 32].key, g.entries[s % 32].value);
    }
    free(old);
    return 1;
}

void CGenericMap::Clear()
{
    free(m_groups);
    m_groups = nullptr;
    m_exponent = 0;
    m_count = 0;
}

CStringPtrMap::CStringPtrMap(int requestedExponent)
    : CGenericMap(&CStringPtrMap::HashString, &CStringPtrMap::EqualStrings, requestedExponent)
{
}

CStringPtrMap::~CStringPtrMap()
{
    Clear();
}

int CStringPtrMap::Lookup(const wchar_t* key, const wchar_t** value) const
{
    const void* found = nullptr;
    if (!CGenericMap::Lookup(key, &found))
        return 0;
    if (value)
        *value = static_cast<const wchar_t*>(found);
    return 1;
}

uint32_t CStringPtrMap::HashString(const void* key)
{
    uint32_t h = 0;
    if (!key)
        return 0;
    // "ab" gives 97 * 37 = 3589, then 3589 * 5 + 98 * 37 = 21571.
    for (auto* p = static_cast<const wchar_t*>(key); *p; ++p)
        h = h * 5 + static_cast<uint32_t>(static_cast<uint16_t>(*p)) * 37;
    return h;
}

int CStringPtrMap::EqualStrings(const void* a, const void* b)
{
    // Null equals only null, though it shares hash 0 with the empty string.
    if (!a || !b)
        return a == b;
    return wcscmp(static_cast<const wchar_t*>(a), static_cast<const wchar_t*>(b)) == 0;
}
