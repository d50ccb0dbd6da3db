#pragma once

#include "Platform/Text/UntrustedText.h"

#include <juce_core/juce_core.h>

#include <string>

/**
    Reads primitives from stored data and notices when the data ends early: every read first checks that
    its bytes are still there. Once a read fails, `ok` stays false and every later read gives 0 or empty.
*/
class BoundedStreamReader
{
public:
    explicit BoundedStreamReader (juce::InputStream& s) : in (s) {}

    bool ok = true;

    /** True when at least `bytes` more can be read. */
    bool has (juce::int64 bytes)
    {
        if (! ok)
            return false;
        const auto remaining = in.getNumBytesRemaining();
        if ((remaining >= 0 && remaining < bytes) || (remaining < 0 && in.isExhausted()))
            ok = false;
        return ok;
    }

    juce::int64 remaining() const { return in.getNumBytesRemaining(); }
    bool isExhausted() const { return in.isExhausted(); }

    int readInt() { return has (4) ? in.readInt() : 0; }
    juce::int64 readInt64() { return has (8) ? in.readInt64() : 0; }
    float readFloat() { return has (4) ? in.readFloat() : 0.0f; }
    double readDouble() { return has (8) ? in.readDouble() : 0.0; }
    bool readBool() { return has (1) ? in.readBool() : false; }
    char readByte() { return has (1) ? in.readByte() : 0; }

    /** A 0-terminated UTF-8 string; fails when the data ends before the terminating 0 or is not strictly valid
        UTF-8 (overlong forms and surrogates included). */
    juce::String readString()
    {
        std::string bytes;
        for (;;)
        {
            if (! has (1))
                return {};
            const char c = in.readByte();
            if (c == 0)
                break;
            bytes.push_back (c);
        }
        if (! corvel::text::isValidUtf8 (bytes.data(), bytes.size()))
        {
            ok = false;
            return {};
        }
        return corvel::text::stringFromUntrustedUtf8 (bytes.data(), bytes.size());
    }

    /** Exactly `bytes` raw bytes; fails on a short read. */
    bool readRaw (void* dest, int bytes)
    {
        if (! ok)
            return false;
        if (in.read (dest, bytes) != bytes)
            ok = false;
        return ok;
    }

    /** True when `count` records of at least `minBytes` each can still follow (unknown length: true). */
    bool canHold (juce::int64 count, juce::int64 minBytes)
    {
        if (! ok || count < 0)
            return ok = false;
        const auto r = in.getNumBytesRemaining();
        if (r >= 0 && minBytes > 0 && count > r / minBytes)
            ok = false;
        return ok;
    }

private:
    juce::InputStream& in;
};
