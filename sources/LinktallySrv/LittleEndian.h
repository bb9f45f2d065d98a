// Bounded little-endian reads and writes of 32-bit words: the one way the service's stored
// records are encoded and decoded, so no buffer of unknown length is ever cast to a record.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

inline DWORD GetLe32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16
           | static_cast<DWORD>(p[3]) << 24;
}

inline void PutLe32(BYTE* p, DWORD value)
{
    p[0] = static_cast<BYTE>(value);
    p[1] = static_cast<BYTE>(value >> 8);
    p[2] = static_cast<BYTE>(value >> 16);
    p[3] = static_cast<BYTE>(value >> 24);
}

// Reads words from a buffer of known length; a read past the end fails and moves nothing.
class CLeReader {
public:
    CLeReader(const BYTE* data, size_t length) : m_data(data), m_length(length) {}

    bool ReadU32(DWORD& value)
    {
        if (m_length - m_pos < 4)
            return false;
        value = GetLe32(m_data + m_pos);
        m_pos += 4;
        return true;
    }
    size_t Position() const { return m_pos; }
    size_t Remaining() const { return m_length - m_pos; }
    const BYTE* Current() const { return m_data + m_pos; }
    bool Skip(size_t bytes)
    {
        if (m_length - m_pos < bytes)
            return false;
        m_pos += bytes;
        return true;
    }

private:
    const BYTE* m_data;
    size_t m_length;
    size_t m_pos = 0;
};

// Writes words into a buffer of known length; a write past the end fails and writes nothing.
class CLeWriter {
public:
    CLeWriter(BYTE* data, size_t length) : m_data(data), m_length(length) {}

    bool WriteU32(DWORD value)
    {
        if (m_length - m_pos < 4)
            return false;
        PutLe32(m_data + m_pos, value);
        m_pos += 4;
        return true;
    }
    size_t Position() const { return m_pos; }

private:
    BYTE* m_data;
    size_t m_length;
    size_t m_pos = 0;
};
