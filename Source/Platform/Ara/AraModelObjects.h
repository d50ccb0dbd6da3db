/*
 * Models a document as a graph: the document lists region sequences, musical contexts and audio
 * sources, a source lists its modifications, and a modification its playback regions, which also
 * point to a sequence. The links are plain pointers and own nothing. Properties and lists are
 * private without public setters; writing them is left to the befriended ARADocumentController,
 * while other code reads through getters. Content changes start at an object's notify call, which
 * can inform the controller and then calls the listeners registered on that object. Getters can
 * present objects as subclasses, which requires that they were created as such.
 */
#pragma once

#include "Platform/Ara/AraListenerList.h"
#include "Platform/Ara/AraTypes.h"

#include <atomic>
#include <string>
#include <type_traits>
#include <vector>

namespace araglue
{
// Declared ahead because the listener interfaces name the model classes before they are defined.
// Inline code here only passes the controller's pointer on, so a declaration is enough for it too.
class ARADocumentController;
class ARADocument;
class ARAMusicalContext;
class ARARegionSequence;
class ARAAudioSource;
class ARAAudioModification;
class ARAPlaybackRegion;

namespace detail
{
    // Presents a list of Base pointers as a list of Target pointers. The return type depends on
    // Target: the same type yields a const reference to the stored vector, another type yields a
    // new vector by value. Through the reference a caller sees later changes, and a list that
    // grows or shrinks during iteration invalidates its iterators, so a loop that may trigger such
    // changes has to run over a copy.
    template <typename Target, typename Base>
    decltype (auto) castList (const std::vector<Base*>& list)
    {
        if constexpr (std::is_same_v<Target, Base>)
        {
            return (list);
        }
        else
        {
            // Built anew on each call, so a caller that needs the list repeatedly should keep the
            // result rather than call the getter inside a loop.
            std::vector<Target*> result;
            result.reserve (list.size());

            // static_cast checks nothing at run time: each item must really be a Target, or using
            // the resulting pointer is undefined behaviour. Target must also be a complete type
            // where the getter is used.
            for (auto* item : list)
                result.push_back (static_cast<Target*> (item));

            return result;
        }
    }

    /** An optional text as the host gave it: absent (null) or a copy. */
    struct OptionalText
    {
        // Kept apart from the text so that null and an empty string stay different: after
        // assigning null, get() returns null; after assigning an empty string, it returns a
        // pointer to an empty text.
        bool present = false;
        std::string text;

        void assign (const char* value)
        {
            present = value != nullptr;
            // A null must not reach the std::string constructor, hence the test. The text is
            // copied, so the caller's buffer may go away after the call.
            text = present ? std::string (value) : std::string();
        }

        // The pointer leads into text and holds only until the next assign or the end of this
        // object; copy the characters to keep them longer.
        const char* get() const noexcept { return present ? text.c_str() : nullptr; }
    };

    // Same scheme for a colour: a copy plus a flag, so a colour equal to the default value is
    // still told apart from no colour at all.
    struct OptionalColor
    {
        bool present = false;
        Color color;

        void assign (const Color* value)
        {
            present = value != nullptr;
            color = present ? *value : Color {};
        }

        // Points to the stored copy. A caller that keeps the pointer sees the value change with
        // the next assign, and gets the default colour, not null, once the colour has been
        // withdrawn.
        const Color* get() const noexcept { return present ? &color : nullptr; }
    };
} // namespace detail

//==============================================================================
/** Listener interfaces. Every notification has an empty default. The document-controller specialisation
    hears every notification of every object first, then the object's own listeners are called. */
class ARADocumentListener
{
public:
    virtual ~ARADocumentListener() = default;

    // Write override on each method a listener implements: with a changed or misspelt signature,
    // the empty default here would run instead, without a compile error.
    virtual void willBeginEditing (ARADocument*) {}
    virtual void didEndEditing (ARADocument*) {}
    virtual void willNotifyModelUpdates (ARADocument*) {}
    virtual void didNotifyModelUpdates (ARADocument*) {}
    // Only the first of this pair is handed the properties. In the second, a listener reads the
    // values it needs from the document's getters.
    virtual void willUpdateDocumentProperties (ARADocument*, const DocumentProperties*) {}
    virtual void didUpdateDocumentProperties (ARADocument*) {}
    virtual void didAddMusicalContextToDocument (ARADocument*, ARAMusicalContext*) {}
    virtual void willRemoveMusicalContextFromDocument (ARADocument*, ARAMusicalContext*) {}
    virtual void didReorderMusicalContextsInDocument (ARADocument*) {}
    virtual void didAddRegionSequenceToDocument (ARADocument*, ARARegionSequence*) {}
    virtual void willRemoveRegionSequenceFromDocument (ARADocument*, ARARegionSequence*) {}
    virtual void didReorderRegionSequencesInDocument (ARADocument*) {}
    virtual void didAddAudioSourceToDocument (ARADocument*, ARAAudioSource*) {}
    virtual void willRemoveAudioSourceFromDocument (ARADocument*, ARAAudioSource*) {}
    virtual void willDestroyDocument (ARADocument*) {}
};

class ARAMusicalContextListener
{
public:
    virtual ~ARAMusicalContextListener() = default;

    virtual void willUpdateMusicalContextProperties (ARAMusicalContext*, const MusicalContextProperties*) {}
    virtual void didUpdateMusicalContextProperties (ARAMusicalContext*) {}
    virtual void doUpdateMusicalContextContent (ARAMusicalContext*, ARAContentUpdateScopes) {}
    virtual void didAddRegionSequenceToMusicalContext (ARAMusicalContext*, ARARegionSequence*) {}
    virtual void willRemoveRegionSequenceFromMusicalContext (ARAMusicalContext*, ARARegionSequence*) {}
    virtual void didReorderRegionSequencesInMusicalContext (ARAMusicalContext*) {}
    virtual void willDestroyMusicalContext (ARAMusicalContext*) {}
};

class ARARegionSequenceListener
{
public:
    virtual ~ARARegionSequenceListener() = default;

    virtual void willUpdateRegionSequenceProperties (ARARegionSequence*, const RegionSequenceProperties*) {}
    virtual void didUpdateRegionSequenceProperties (ARARegionSequence*) {}
    virtual void willRemovePlaybackRegionFromRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) {}
    virtual void didAddPlaybackRegionToRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) {}
    virtual void willDestroyRegionSequence (ARARegionSequence*) {}
};

class ARAAudioSourceListener
{
public:
    virtual ~ARAAudioSourceListener() = default;

    virtual void willUpdateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties*) {}
    virtual void didUpdateAudioSourceProperties (ARAAudioSource*) {}
    // Called by ARAAudioSource::notifyContentChanged. The matching callbacks of modifications and
    // playback regions start with did, so listener code moved from one interface to another needs
    // its method renamed.
    virtual void doUpdateAudioSourceContent (ARAAudioSource*, ARAContentUpdateScopes) {}
    // The flag gives the direction, so one pair of callbacks covers switching on and switching
    // off. A listener that only cares about losing access has to test it.
    virtual void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void willDeactivateAudioSourceForUndoHistory (ARAAudioSource*, bool /*deactivate*/) {}
    virtual void didDeactivateAudioSourceForUndoHistory (ARAAudioSource*, bool /*deactivate*/) {}
    virtual void didAddAudioModificationToAudioSource (ARAAudioSource*, ARAAudioModification*) {}
    virtual void willRemoveAudioModificationFromAudioSource (ARAAudioSource*, ARAAudioModification*) {}
    virtual void willDestroyAudioSource (ARAAudioSource*) {}
};

class ARAAudioModificationListener
{
public:
    virtual ~ARAAudioModificationListener() = default;

    virtual void willUpdateAudioModificationProperties (ARAAudioModification*, const AudioModificationProperties*) {}
    virtual void didUpdateAudioModificationProperties (ARAAudioModification*) {}
    virtual void didUpdateAudioModificationContent (ARAAudioModification*, ARAContentUpdateScopes) {}
    virtual void willDeactivateAudioModificationForUndoHistory (ARAAudioModification*, bool /*deactivate*/) {}
    virtual void didDeactivateAudioModificationForUndoHistory (ARAAudioModification*, bool /*deactivate*/) {}
    virtual void didAddPlaybackRegionToAudioModification (ARAAudioModification*, ARAPlaybackRegion*) {}
    virtual void willRemovePlaybackRegionFromAudioModification (ARAAudioModification*, ARAPlaybackRegion*) {}
    virtual void willDestroyAudioModification (ARAAudioModification*) {}
};

class ARAPlaybackRegionListener
{
public:
    virtual ~ARAPlaybackRegionListener() = default;

    virtual void willUpdatePlaybackRegionProperties (ARAPlaybackRegion*, const PlaybackRegionProperties*) {}
    virtual void didUpdatePlaybackRegionProperties (ARAPlaybackRegion*) {}
    virtual void didUpdatePlaybackRegionContent (ARAPlaybackRegion*, ARAContentUpdateScopes) {}
    virtual void willDestroyPlaybackRegion (ARAPlaybackRegion*) {}
};

//==============================================================================
/** The host's document. Created by the document controller (doCreateDocument), lives as long as it. */
class ARADocument
{
public:
    using PropertiesPtr = const DocumentProperties*;
    using Listener = ARADocumentListener;

    // Stores the pointer as given, without a check. A null here makes the controller lookups of
    // all objects under this document return null as well.
    explicit ARADocument (ARADocumentController* documentController);
    virtual ~ARADocument();

    // The one stored controller pointer of the model: the other classes reach it through their
    // parents, so their lookups end here.
    ARADocumentController* getDocumentController() const noexcept { return documentController; }

    /** Name the host gave, or null. */
    const char* getName() const noexcept { return name.get(); }

    /** Region sequences, musical contexts and audio sources, ordered as the host orders them
        (order index for sequences and contexts, creation order for sources). */
    template <typename T = ARARegionSequence>
    decltype (auto) getRegionSequences() const { return detail::castList<T> (regionSequences); }

    template <typename T = ARAMusicalContext>
    decltype (auto) getMusicalContexts() const { return detail::castList<T> (musicalContexts); }

    // With the default T the result refers to the stored vector, so binding it to a const
    // reference avoids a copy while plain auto makes one. With a subclass T the caller receives a
    // vector of its own either way.
    template <typename T = ARAAudioSource>
    decltype (auto) getAudioSources() const { return detail::castList<T> (audioSources); }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    // Friendship is not inherited: subclasses of the controller, and of the model classes, cannot
    // write these members directly and have to use what the base classes offer.
    friend class ARADocumentController;

    ARADocumentController* documentController;
    detail::OptionalText name;
    std::vector<ARARegionSequence*> regionSequences;
    std::vector<ARAMusicalContext*> musicalContexts;
    std::vector<ARAAudioSource*> audioSources;
    ListenerList<Listener> listeners;

    // No copying: parents and children refer to this object by its address, so a copy would appear
    // in no list and no child would point back to it.
    ARADocument (const ARADocument&) = delete;
    ARADocument& operator= (const ARADocument&) = delete;
};

//==============================================================================
class ARAMusicalContext
{
public:
    using PropertiesPtr = const MusicalContextProperties*;
    using Listener = ARAMusicalContextListener;

    ARAMusicalContext (ARADocument* document, HostRef hostRef);
    virtual ~ARAMusicalContext();

    ARADocument* getDocument() const noexcept { return document; }
    ARADocumentController* getDocumentController() const noexcept;
    // The host's own reference, taken at construction. Calls into the host interfaces name the
    // object by this value, not by the plug-in's pointer.
    HostRef getHostRef() const noexcept { return hostRef; }

    const char* getName() const noexcept { return name.get(); }
    int32 getOrderIndex() const noexcept { return orderIndex; }
    const Color* getColor() const noexcept { return color.get(); }

    template <typename T = ARARegionSequence>
    decltype (auto) getRegionSequences() const { return detail::castList<T> (regionSequences); }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class ARADocumentController;

    ARADocument* document;
    HostRef hostRef;
    detail::OptionalText name;
    // Only a stored number: nothing in this class sorts by it. To keep the document's list in host
    // order, a change here has to go together with a move inside that list.
    int32 orderIndex = 0;
    detail::OptionalColor color;
    std::vector<ARARegionSequence*> regionSequences;
    ListenerList<Listener> listeners;

    ARAMusicalContext (const ARAMusicalContext&) = delete;
    ARAMusicalContext& operator= (const ARAMusicalContext&) = delete;
};

//==============================================================================
class ARARegionSequence
{
public:
    using PropertiesPtr = const RegionSequenceProperties*;
    using Listener = ARARegionSequenceListener;

    ARARegionSequence (ARADocument* document, HostRef hostRef);
    virtual ~ARARegionSequence();

    ARADocument* getDocument() const noexcept { return document; }
    ARADocumentController* getDocumentController() const noexcept;
    HostRef getHostRef() const noexcept { return hostRef; }

    /** Name the host gave, or null. */
    const char* getName() const noexcept { return name.get(); }
    int32 getOrderIndex() const noexcept { return orderIndex; }
    /** Colour the host gave, or null. */
    const Color* getColor() const noexcept { return color.get(); }

    // Null when no context is set, and the cast keeps it null. The cast is unchecked, so T must be
    // the class the context was created as, or one of its bases.
    template <typename T = ARAMusicalContext>
    T* getMusicalContext() const noexcept { return static_cast<T*> (musicalContext); }

    /** Playback regions of the sequence, in the order they were added. */
    template <typename T = ARAPlaybackRegion>
    decltype (auto) getPlaybackRegions() const { return detail::castList<T> (playbackRegions); }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class ARADocumentController;

    ARADocument* document;
    HostRef hostRef;
    detail::OptionalText name;
    int32 orderIndex = 0;
    ARAMusicalContext* musicalContext = nullptr;
    detail::OptionalColor color;
    // A region is listed here and also in its modification. Both lists hold plain pointers, so a
    // region has to leave both before it is deleted, or the other list keeps a dangling pointer.
    std::vector<ARAPlaybackRegion*> playbackRegions;
    ListenerList<Listener> listeners;

    ARARegionSequence (const ARARegionSequence&) = delete;
    ARARegionSequence& operator= (const ARARegionSequence&) = delete;
};

//==============================================================================
class ARAAudioSource
{
public:
    using PropertiesPtr = const AudioSourceProperties*;
    using Listener = ARAAudioSourceListener;

    ARAAudioSource (ARADocument* document, HostRef hostRef);
    virtual ~ARAAudioSource();

    ARADocument* getDocument() const noexcept { return document; }
    ARADocumentController* getDocumentController() const noexcept;
    HostRef getHostRef() const noexcept { return hostRef; }

    const char* getName() const noexcept { return name.get(); }
    /** Persistent ID; empty text when the host gave none. */
    const char* getPersistentID() const noexcept { return persistentID.c_str(); }
    int64 getSampleCount() const noexcept { return sampleCount; }
    double getSampleRate() const noexcept { return sampleRate; }
    int32 getChannelCount() const noexcept { return channelCount; }
    bool merits64BitSamples() const noexcept { return merits64Bit; }
    // The rate is 0 from construction until properties are set, and the test keeps the division
    // from giving infinity or NaN. For example, 88200 samples at 44100 Hz give 2.0 s.
    double getDuration() const noexcept { return sampleRate > 0.0 ? static_cast<double> (sampleCount) / sampleRate : 0.0; }

    // Each call loads the atomic anew, so the answer holds only for that moment. A worker that
    // reads block by block has to ask again before each block to notice a switch.
    bool isSampleAccessEnabled() const noexcept { return sampleAccessEnabled; }
    // Just a stored flag: the source stays in the document's list while it is set, as far as this
    // class is concerned, so code that walks the sources has to test it.
    bool isDeactivatedForUndoHistory() const noexcept { return deactivated; }

    /** Tuning of the source's audio: reference in Hz and deviation in cents, both 0 (unknown) from
        construction; the host model offers no way to set them. */
    float getTuningReferenceHz() const noexcept { return tuningReferenceHz; }
    int32 getTuningDeviationCents() const noexcept { return tuningDeviationCents; }

    template <typename T = ARAAudioModification>
    decltype (auto) getAudioModifications() const { return detail::castList<T> (audioModifications); }

    /** Analysis progress of this source, passed to the host with its next model-update call.
        Callable from any thread except the audio thread. */
    void notifyAnalysisProgressStarted();
    void notifyAnalysisProgressUpdated (float progress);
    void notifyAnalysisProgressCompleted();

    /** Tells this source's listeners (doUpdateAudioSourceContent) and, with notifyHost, queues the change
        for the host's next model-update call. Message thread. */
    void notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyHost);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class ARADocumentController;

    ARADocument* document;
    HostRef hostRef;
    detail::OptionalText name;
    // A plain string rather than an OptionalText, so getPersistentID never returns null, and a
    // missing ID cannot be told from an empty one.
    std::string persistentID;
    int64 sampleCount = 0;
    double sampleRate = 0.0;
    int32 channelCount = 0;
    bool merits64Bit = false;
    std::atomic<bool> sampleAccessEnabled { false }; // read by analysis workers while the host changes it
    bool deactivated = false;
    float tuningReferenceHz = 0.0f;
    int32 tuningDeviationCents = 0;
    std::vector<ARAAudioModification*> audioModifications;
    ListenerList<Listener> listeners;

    ARAAudioSource (const ARAAudioSource&) = delete;
    ARAAudioSource& operator= (const ARAAudioSource&) = delete;
};

//==============================================================================
class ARAAudioModification
{
public:
    using PropertiesPtr = const AudioModificationProperties*;
    using Listener = ARAAudioModificationListener;

    // Records the pointer to the modification to clone but copies nothing from it: name, ID and
    // region list start empty. A subclass with edit data of its own has to copy that data during
    // creation, while the pointer is still valid.
    ARAAudioModification (ARAAudioSource* audioSource, HostRef hostRef,
                          const ARAAudioModification* optionalModificationToClone);
    virtual ~ARAAudioModification();

    template <typename T = ARAAudioSource>
    T* getAudioSource() const noexcept { return static_cast<T*> (audioSource); }

    // Asked from the source on each call instead of being stored, so the two cannot disagree about
    // the document.
    ARADocument* getDocument() const noexcept { return audioSource != nullptr ? audioSource->getDocument() : nullptr; }
    ARADocumentController* getDocumentController() const noexcept;
    HostRef getHostRef() const noexcept { return hostRef; }

    const char* getName() const noexcept { return name.get(); }
    const char* getPersistentID() const noexcept { return persistentID.c_str(); }
    bool isDeactivatedForUndoHistory() const noexcept { return deactivated; }
    /** The modification this one was cloned from at creation (null when none); only valid during creation. */
    const ARAAudioModification* getClonedFrom() const noexcept { return clonedFrom; }

    template <typename T = ARAPlaybackRegion>
    decltype (auto) getPlaybackRegions() const { return detail::castList<T> (playbackRegions); }

    /** Tells this modification's listeners and, with notifyHost, queues the change for the host. */
    void notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyHost);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class ARADocumentController;

    ARAAudioSource* audioSource;
    HostRef hostRef;
    const ARAAudioModification* clonedFrom;
    detail::OptionalText name;
    std::string persistentID;
    bool deactivated = false;
    std::vector<ARAPlaybackRegion*> playbackRegions;
    ListenerList<Listener> listeners;

    ARAAudioModification (const ARAAudioModification&) = delete;
    ARAAudioModification& operator= (const ARAAudioModification&) = delete;
};

//==============================================================================
class ARAPlaybackRegion
{
public:
    using PropertiesPtr = const PlaybackRegionProperties*;
    using Listener = ARAPlaybackRegionListener;

    ARAPlaybackRegion (ARAAudioModification* audioModification, HostRef hostRef);
    virtual ~ARAPlaybackRegion();

    template <typename T = ARAAudioModification>
    T* getAudioModification() const noexcept { return static_cast<T*> (audioModification); }

    /** Region sequence the region belongs to, or null. */
    template <typename T = ARARegionSequence>
    T* getRegionSequence() const noexcept { return static_cast<T*> (regionSequence); }

    // Returns the region's own pointer and does not go through the region sequence. The two are
    // stored separately, so moving a region to a sequence of another context means updating both.
    template <typename T = ARAMusicalContext>
    T* getMusicalContext() const noexcept { return static_cast<T*> (musicalContext); }

    ARADocument* getDocument() const noexcept
    {
        // Takes two steps, as the modification in turn asks its source; a null at either one gives
        // null.
        return audioModification != nullptr ? audioModification->getDocument() : nullptr;
    }

    ARADocumentController* getDocumentController() const noexcept;
    HostRef getHostRef() const noexcept { return hostRef; }

    /** Times in seconds. */
    double getStartInPlaybackTime() const noexcept { return startInPlaybackTime; }
    double getDurationInPlaybackTime() const noexcept { return durationInPlaybackTime; }
    // Computed from start and duration, so there is no end field to keep in step: a start of 10.0
    // and a duration of 3.0 give 13.0.
    double getEndInPlaybackTime() const noexcept { return startInPlaybackTime + durationInPlaybackTime; }
    double getStartInAudioModificationTime() const noexcept { return startInModificationTime; }
    // Stored apart from the playback duration because the two can differ under time stretching,
    // for example 2.0 s of the modification played over 3.0 s. Do not use one in place of the
    // other.
    double getDurationInAudioModificationTime() const noexcept { return durationInModificationTime; }
    double getEndInAudioModificationTime() const noexcept { return startInModificationTime + durationInModificationTime; }

    /** Start and end in samples of the audio source (rounded down / up). */
    int64 getStartInAudioModificationSamples() const noexcept;
    // Depends on the source's current sample rate, so fetch it again after a change of properties.
    // Neither end is limited to the range from 0 to the sample count; a caller that indexes audio
    // with them has to do that itself.
    int64 getEndInAudioModificationSamples() const noexcept;

    int32 getTransformationFlags() const noexcept { return transformationFlags; }
    const char* getName() const noexcept { return name.get(); }
    const Color* getColor() const noexcept { return color.get(); }

    /** Tells this region's listeners (didUpdatePlaybackRegionContent) and, with notifyHost, queues the change. */
    void notifyContentChanged (ARAContentUpdateScopes scopes, bool notifyHost);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    friend class ARADocumentController;

    ARAAudioModification* audioModification;
    HostRef hostRef;
    // The constructor takes only the modification and the host reference, so this pointer and the
    // next are null until they are set. Code that runs during creation has to allow for that.
    ARARegionSequence* regionSequence = nullptr;
    ARAMusicalContext* musicalContext = nullptr;
    int32 transformationFlags = 0;
    // The first pair of times places the region inside the modification, the second on the
    // playback timeline. With a modification start of 2.0 and a playback start of 10.0, the audio
    // heard at 10.0 s begins 2.0 s into the modification.
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
    detail::OptionalText name;
    detail::OptionalColor color;
    ListenerList<Listener> listeners;

    ARAPlaybackRegion (const ARAPlaybackRegion&) = delete;
    ARAPlaybackRegion& operator= (const ARAPlaybackRegion&) = delete;
};

} // namespace araglue
