/*
 * Builds and parses the text identities of clips and indexes playback regions by them. Two maps
 * lead from a region to its identity and its base, and two lead back from those texts to lists of
 * regions; assignClipIdentity and forgetClipIdentity change all four together. Several regions may
 * share one identity, so lookups return lists, and a track name or makeUniqueClipIdentity tells
 * the regions apart. Rebasing and making unique both end in assignClipIdentity, which drops the
 * region's old entries first.
 */
#include "Ara/ClipIdentityRegistry.h"

#include "Ara/TrackNames.h"
#include "Platform/Text/UntrustedText.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace corvel::ara
{
const char* const clipSuffixMarker = "~corvel-clip:";

namespace
{
    bool isDigits (const std::string& token)
    {
        return ! token.empty() && std::all_of (token.begin(), token.end(), [] (char c) { return c >= '0' && c <= '9'; });
    }

    // Keeps empty tokens, so "3:" gives "3" and "", which the digit checks then reject. The result
    // holds at least one token, even for empty text.
    std::vector<std::string> splitTokens (const std::string& text)
    {
        std::vector<std::string> tokens;
        std::string::size_type from = 0;

        for (;;)
        {
            const auto colon = text.find (':', from);
            tokens.push_back (text.substr (from, colon == std::string::npos ? std::string::npos : colon - from));

            if (colon == std::string::npos)
                return tokens;

            from = colon + 1;
        }
    }

    /** Digits too long for an int count as out of range. */
    int toInt (const std::string& digits)
    {
        // Nine digits reach 999999999 at most, which a 32-bit int holds, so std::stoi cannot run
        // out of range on what passes.
        if (digits.size() > 9)
            return -1;

        return std::stoi (digits);
    }
} // namespace

std::string makeClipBaseIdentity (const araglue::ARAPlaybackRegion* region, double startSeconds)
{
    std::ostringstream text;
    // The classic locale keeps "." as the decimal sign and adds no digit grouping, so 1234.5
    // becomes "1234.50" under any global locale and stored identities still compare equal.
    text.imbue (std::locale::classic());

    if (region != nullptr)
        if (auto* modification = region->getAudioModification())
            text << corvel::text::stringFromUntrustedUtf8 (modification->getPersistentID()).toStdString();

    text << "~" << std::fixed << std::setprecision (2) << startSeconds;
    return text.str();
}

std::string stripClipSuffix (const std::string& identity)
{
    const std::string marker (clipSuffixMarker);
    // The last marker counts, so a persistent ID that itself contains the marker is not cut there
    // when a suffix follows.
    const auto at = identity.rfind (marker);

    if (at == std::string::npos)
        return identity;

    const auto tokens = splitTokens (identity.substr (at + marker.size()));
    const bool positionalUnnamed = tokens.size() == 3 && tokens[0] == "u" && isDigits (tokens[1]) && isDigits (tokens[2]);
    const bool pair = tokens.size() == 2 && isDigits (tokens[1]) && (tokens[0] == "r" || isDigits (tokens[0]));

    return positionalUnnamed || pair ? identity.substr (0, at) : identity;
}

bool parseClipSuffix (const std::string& identity, int& index, int& count, bool* unnamed)
{
    const auto base = stripClipSuffix (identity);

    if (base == identity)
        return false;

    // stripClipSuffix has accepted the suffix, so the token counts and digits used below are
    // already checked. For "u:1:3" the index is token 1 and the count token 2.
    const auto tokens = splitTokens (identity.substr (base.size() + std::string (clipSuffixMarker).size()));

    if (tokens[0] == "r")
        return false;

    const bool isUnnamed = tokens[0] == "u";
    const auto parsedIndex = toInt (tokens[isUnnamed ? 1 : 0]);
    const auto parsedCount = toInt (tokens[isUnnamed ? 2 : 1]);

    if (unnamed != nullptr)
        *unnamed = isUnnamed;

    index = parsedIndex;
    count = parsedCount;
    // A -1 from toInt fails here whether it stands for the index or the count. 2:3 passes, 3:3
    // does not.
    return 0 <= index && index < count;
}
} // namespace corvel::ara

//==============================================================================
void ClipIdentityRegistry::removeFrom (std::unordered_map<std::string, RegionList>& lists, const std::string& key,
                                       const Region* region)
{
    auto it = lists.find (key);

    if (it == lists.end())
        return;

    auto& list = it->second;
    list.erase (std::remove (list.begin(), list.end(), region), list.end());

    // Empty lists are dropped so that count() on the map tells whether a region still holds the
    // key, which makeUniqueClipIdentity relies on.
    if (list.empty())
        lists.erase (it);
}

void ClipIdentityRegistry::assignClipIdentity (const Region* region, const std::string& identity, const std::string& base)
{
    // The old entries go first, so a region stands in at most one list of each reverse map. The
    // identity and base passed in must not refer to strings held in these maps, because this step
    // erases them.
    forgetClipIdentity (region);
    identityByRegion[region] = identity;
    baseByRegion[region] = base;
    regionsByIdentity[identity].push_back (region);
    regionsByBase[base].push_back (region);
}

std::string ClipIdentityRegistry::makeUniqueClipIdentity (const Region* region)
{
    auto found = baseByRegion.find (region);
    const auto base = found != baseByRegion.end() ? found->second : std::string();
    std::string candidate;

    // The counter only rises, but an "r:" identity can also be registered through
    // assignClipIdentity, so numbers already taken are skipped.
    do
    {
        candidate = base + corvel::ara::clipSuffixMarker + "r:" + std::to_string (counter++);
    } while (regionsByIdentity.count (candidate) != 0);

    assignClipIdentity (region, candidate, base);
    return candidate;
}

std::string ClipIdentityRegistry::rebaseClipIdentity (const Region* region, double newStart)
{
    const auto old = getRegisteredClipIdentity (region);
    const auto newBase = corvel::ara::makeClipBaseIdentity (region, newStart);
    // The suffix is whatever follows the old base: "m~1.00~corvel-clip:2:3" moved to 4 seconds
    // becomes "m~4.00~corvel-clip:2:3". A region without an identity gets the new base alone.
    const auto identity = newBase + old.substr (corvel::ara::stripClipSuffix (old).size());
    assignClipIdentity (region, identity, newBase);
    return identity;
}

std::string ClipIdentityRegistry::getRegisteredClipIdentity (const Region* region) const
{
    auto it = identityByRegion.find (region);
    return it != identityByRegion.end() ? it->second : std::string();
}

std::vector<const ClipIdentityRegistry::Region*> ClipIdentityRegistry::getRegionsWithIdentity (const std::string& identity) const
{
    auto it = regionsByIdentity.find (identity);
    return it != regionsByIdentity.end() ? it->second : RegionList();
}

std::vector<const ClipIdentityRegistry::Region*> ClipIdentityRegistry::getRegionsWithBase (const std::string& identity) const
{
    auto it = regionsByBase.find (corvel::ara::stripClipSuffix (identity));
    return it != regionsByBase.end() ? it->second : RegionList();
}

ClipIdentityRegistry::Region* ClipIdentityRegistry::findRegionByClipKey (const std::string& identity,
                                                                        const juce::String& trackName,
                                                                        bool allowSingle) const
{
    const auto regions = getRegionsWithIdentity (identity);
    const Region* ignoringCase = nullptr;

    for (auto* region : regions)
    {
        auto* sequence = region->getRegionSequence();

        if (sequence == nullptr)
            continue;

        const auto name = corvel::ara::getUniqueTrackName (sequence);

        if (name == trackName)
            return const_cast<Region*> (region);

        // The loop goes on after a match that ignores case, because a later region may match
        // exactly.
        if (ignoringCase == nullptr && name.equalsIgnoreCase (trackName))
            ignoringCase = region;
    }

    if (ignoringCase != nullptr)
        return const_cast<Region*> (ignoringCase);

    // A lone region without a sequence was skipped above but can still be found here.
    if (allowSingle && regions.size() == 1)
        return const_cast<Region*> (regions.front());

    return nullptr;
}

bool ClipIdentityRegistry::forgetClipIdentity (const Region* region)
{
    auto identity = identityByRegion.find (region);

    if (identity == identityByRegion.end())
        return false;

    auto base = baseByRegion.find (region);
    // removeFrom takes its key by reference from the map entry, so each entry is erased only after
    // its list is updated.
    removeFrom (regionsByIdentity, identity->second, region);

    if (base != baseByRegion.end())
    {
        removeFrom (regionsByBase, base->second, region);
        baseByRegion.erase (base);
    }

    identityByRegion.erase (identity);
    return true;
}
