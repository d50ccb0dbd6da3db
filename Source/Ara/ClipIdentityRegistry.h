#pragma once

#include "Platform/Ara/AraGlue.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

/** Clip identities of playback regions: the persistent ID of the region's audio modification, "~" and its
    start on the host timeline with 2 decimals (the base), optionally followed by "~corvel-clip:" and a suffix:
    "u:" index ":" count (positional, unnamed track), index ":" count (positional) or "r:" number (made unique). */
namespace corvel::ara
{
extern const char* const clipSuffixMarker;

/** Persistent ID of the region's audio modification, "~", start in seconds with exactly 2 decimals. */
std::string makeClipBaseIdentity (const araglue::ARAPlaybackRegion* region, double startSeconds);

/** The identity without a well-formed suffix (unchanged when it has none). */
std::string stripClipSuffix (const std::string& identity);

/** Index and count of a positional suffix; false (outputs untouched) for none, "r:" or index >= count. */
bool parseClipSuffix (const std::string& identity, int& index, int& count, bool* unnamed);
} // namespace corvel::ara

/** The clip identity of every playback region of one document controller. Message thread, no locks. */
class ClipIdentityRegistry
{
public:
    using Region = araglue::ARAPlaybackRegion;

    /** Records identity and base for the region (forgetting what it had). */
    void assignClipIdentity (const Region* region, const std::string& identity, const std::string& base);
    /** Gives the region its base + "~corvel-clip:r:" + a number no region holds yet; returns it. */
    std::string makeUniqueClipIdentity (const Region* region);
    /** Re-bases the region's identity on a new start, keeping its suffix; returns the new identity. */
    std::string rebaseClipIdentity (const Region* region, double newStart);

    /** Empty when the region has none. */
    std::string getRegisteredClipIdentity (const Region* region) const;
    std::vector<const Region*> getRegionsWithIdentity (const std::string& identity) const;
    /** Regions registered under the identity's base, in registration order. */
    std::vector<const Region*> getRegionsWithBase (const std::string& identity) const;

    /** The region under the identity on the named track: exact name first, then ignoring case, then (with
        allowSingle) the only region registered under the identity. Null when none. */
    Region* findRegionByClipKey (const std::string& identity, const juce::String& trackName, bool allowSingle) const;

    /** Removes the region; false when it had no identity. */
    bool forgetClipIdentity (const Region* region);

private:
    using RegionList = std::vector<const Region*>;

    static void removeFrom (std::unordered_map<std::string, RegionList>& lists, const std::string& key, const Region* region);

    std::uint64_t counter = 1;
    std::unordered_map<const Region*, std::string> identityByRegion;
    std::unordered_map<const Region*, std::string> baseByRegion;
    std::unordered_map<std::string, RegionList> regionsByIdentity;
    std::unordered_map<std::string, RegionList> regionsByBase;
};
