/*
 * Gives region sequences display names that differ within their document. A host name is first
 * stripped of bars; if nothing is left, a numbered fallback takes its place. getUniqueTrackName
 * stores its result in the sequence, and those stored names are what other sequences are checked
 * against, so the order of the calls decides who keeps the plain name.
 */
#include "Ara/TrackNames.h"

#include "Ara/CorvelAraModelObjects.h"
#include "Model/PitchModel.h"
#include "Platform/Text/UntrustedText.h"

#include <set>

namespace corvel::ara
{
const char* const noNameTrack = "no name";

juce::String withoutBars (const juce::String& text)
{
    return corvel::text::stringFromUntrustedUtf8 (PitchModel::StripBars (text.toStdString()));
}

// A null sequence does not count as unnamed, although getTrackBaseName gives it the fallback text.
bool isRegionSequenceUnnamed (const araglue::ARARegionSequence* sequence)
{
    if (sequence == nullptr)
        return false;

    return withoutBars (corvel::text::stringFromUntrustedUtf8 (sequence->getName())).isEmpty();
}

juce::String getFallbackTrackName (araglue::ARARegionSequence* sequence)
{
    auto* own = dynamic_cast<CorvelAraRegionSequence*> (sequence);

    if (own == nullptr)
        return noNameTrack;

    // Chosen once and then kept, so the name stays the same when other sequences come or go.
    if (own->fallbackName.isEmpty())
    {
        std::set<juce::String> taken;

        if (auto* document = own->getDocument())
            for (auto* other : document->getRegionSequences())
                if (auto* o = dynamic_cast<CorvelAraRegionSequence*> (other))
                    taken.insert (o->fallbackName);

        juce::String candidate (noNameTrack);

        // If "no name" and "no name 2" are taken, the result is "no name 3".
        for (int n = 2; taken.count (candidate) != 0; ++n)
            candidate = juce::String (noNameTrack) + " " + juce::String (n);

        own->fallbackName = candidate;
    }

    return own->fallbackName;
}

juce::String getTrackBaseName (araglue::ARARegionSequence* sequence)
{
    if (sequence == nullptr)
        return noNameTrack;

    const auto base = withoutBars (corvel::text::stringFromUntrustedUtf8 (sequence->getName()));
    return base.isNotEmpty() ? base : getFallbackTrackName (sequence);
}

namespace
{
    // Sees only names stored by getUniqueTrackName, and ignores case, so "Vox" and "vox" collide.
    bool anotherSequenceHolds (const CorvelAraRegionSequence& self, const juce::String& name)
    {
        if (auto* document = self.getDocument())
            for (auto* other : document->getRegionSequences())
                if (other != &self)
                    if (auto* o = dynamic_cast<CorvelAraRegionSequence*> (other))
                        if (o->cachedUniqueName.equalsIgnoreCase (name))
                            return true;

        return false;
    }
} // namespace

// Computes a name without storing it. If "Vox" is held elsewhere, a sequence with identity 7 gets
// "Vox [ARA 7]", then "Vox [ARA 7]2" if that is held too.
juce::String makeUniqueTrackName (araglue::ARARegionSequence* sequence, const char* name)
{
    auto base = withoutBars (corvel::text::stringFromUntrustedUtf8 (name));

    if (base.isEmpty())
        base = getFallbackTrackName (sequence);

    auto* own = dynamic_cast<CorvelAraRegionSequence*> (sequence);

    if (own == nullptr)
        return base;

    // While the base name is unchanged the earlier result stands, even if the plain name has since
    // become free.
    if (own->cachedUniqueName.isNotEmpty() && own->cachedBaseName == base)
        return own->cachedUniqueName;

    if (! anotherSequenceHolds (*own, base))
        return base;

    const auto suffixed = base + " [ARA " + own->identity + "]";
    auto candidate = suffixed;

    for (int n = 2; anotherSequenceHolds (*own, candidate); ++n)
        candidate = suffixed + juce::String (n);

    return candidate;
}

juce::String getUniqueTrackName (araglue::ARARegionSequence* sequence)
{
    const auto unique = makeUniqueTrackName (sequence, sequence != nullptr ? sequence->getName() : nullptr);

    if (auto* own = dynamic_cast<CorvelAraRegionSequence*> (sequence))
    {
        if (unique != own->cachedUniqueName)
        {
            own->cachedUniqueName = unique;
            // Stored with the name so that makeUniqueTrackName can detect a rename and choose
            // again.
            own->cachedBaseName = getTrackBaseName (sequence);
        }
    }

    return unique;
}
} // namespace corvel::ara
