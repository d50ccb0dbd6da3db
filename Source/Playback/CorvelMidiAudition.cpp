#include "Playback/CorvelMidiAudition.h"
#include "Platform/System/ThreadNames.h"
#include "Platform/System/LibraryPin.h"
#include "Playback/SamplerSoundCache.h"

#include <thread>

namespace
{
    /** Room for a full queue of keyboard notes (a MIDI buffer keeps 6 bytes beside each 3-byte message), so a
        block does not allocate. */
    constexpr size_t reservedMidiBytes = RealtimeMidiMessageCollector::Queue::capacity * 9;
    constexpr int allNotesOffController = 123;
    constexpr const char* auditionSet = "piano";
} // namespace

CorvelMidiAudition::CorvelMidiAudition (juce::MidiKeyboardState& keyboardState, juce::AudioFormatManager* formatManager)
    : CorvelMidiAudition (keyboardState, formatManager, [formats = formatManager != nullptr]
                          {
                              std::vector<HvrxSamplerSound::Ptr> sounds;
                              // A manager of its own: the owner's may be gone before the load ends.
                              juce::AudioFormatManager manager;
                              manager.registerBasicFormats();
                              if (formats)
                                  sounds = BvSynth::decodeSampleSet (getSampleZones (auditionSet), manager);
                              return sounds;
                          })
{
}

CorvelMidiAudition::CorvelMidiAudition (juce::MidiKeyboardState& keyboardState, juce::AudioFormatManager* formatManager,
                                        SoundLoader loader)
    : keyboard (keyboardState), synth (nullptr, formatManager), soundLoader (std::move (loader)),
      soundLoad (std::make_shared<SoundLoad>())
{
    soundLoad->synth = &synth;
    keyboard.addListener (this);
}

CorvelMidiAudition::~CorvelMidiAudition()
{
    keyboard.removeListener (this);
    bool running;
    {
        // Held by the loading thread only while it hands over its sounds, never while it decodes.
        const std::lock_guard<std::mutex> lock (soundLoad->mutex);
        soundLoad->synth = nullptr;
        running = soundLoad->running;
    }
    // The load runs this library's code after the audition has gone.
    if (running && ! systeminfo::keepLibraryLoadedForTheProcess())
        juce::Logger::writeToLog ("WARNING The plug-in's library could not be kept loaded for the sampler's load");
}

bool CorvelMidiAudition::hasSounds() const noexcept
{
    return soundLoad->loaded.load();
}

void CorvelMidiAudition::startLoadingSounds()
{
    {
        const std::lock_guard<std::mutex> lock (soundLoad->mutex);
        if (soundLoad->running || soundLoad->loaded)
            return;
        soundLoad->running = true;
    }
    try
    {
        // Made here, so that the cache exists before the thread uses it; ends with the thread's last step.
        auto scope = std::make_shared<SamplerSoundLoadScope>();
        std::thread ([load = soundLoad, loader = soundLoader, scope]
                     {
                         systeminfo::nameCurrentThread (systeminfo::threadnames::samplerLoad);
                         std::vector<HvrxSamplerSound::Ptr> sounds;
                         try
                         {
                             sounds = loader();
                         }
                         catch (const std::exception& e)
                         {
                             juce::Logger::writeToLog ("ERROR: The audition's sounds could not be loaded: " + juce::String (e.what()));
                         }
                         const std::lock_guard<std::mutex> lock (load->mutex);
                         if (load->synth != nullptr)
                         {
                             load->synth->setSounds (auditionSet, sounds);
                             load->loaded = true;
                         }
                         load->running = false;
                     })
            .detach();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("ERROR: No thread could load the audition's sounds: " + juce::String (e.what()));
        const std::lock_guard<std::mutex> lock (soundLoad->mutex);
        soundLoad->running = false;
    }
}

void CorvelMidiAudition::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    startLoadingSounds();
    synth.prepareToPlay (samplesPerBlockExpected, sampleRate);
    blockMidi.ensureSize (reservedMidiBytes);
    // The audio thread is not running: the consumer's side may be emptied here.
    keyboardNotes.discardAll();
    keyboardOverflow = false;
    synth.allNotesOff();
}

void CorvelMidiAudition::releaseResources()
{
    synth.allNotesOff();
    synth.releaseResources();
}

void CorvelMidiAudition::queueNote (bool isOn, int midiChannel, int midiNoteNumber, float velocity) noexcept
{
    if (! keyboardNotes.push (RealtimeMidiMessageCollector::makeKeyEntry (isOn, midiChannel, midiNoteNumber, velocity)))
        keyboardOverflow = true;
}

void CorvelMidiAudition::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    queueNote (true, midiChannel, midiNoteNumber, velocity);
}

void CorvelMidiAudition::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    queueNote (false, midiChannel, midiNoteNumber, velocity);
}

void CorvelMidiAudition::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();
    if (info.numSamples <= 0)
        return;

    // Sounds being loaded hold the lock: the notes stay queued for a later block.
    const juce::ScopedTryLock tryLock (synth.getSynthesiser().getRenderLock());
    if (! tryLock.isLocked())
        return;

    if (silenceRequested.exchange (false))
        synth.allNotesOff();

    blockMidi.clear();
    if (keyboardOverflow.exchange (false))
    {
        keyboardNotes.discardAll();
        for (int channel = 1; channel <= 16; ++channel)
            blockMidi.addEvent (juce::MidiMessage::controllerEvent (channel, allNotesOffController, 0), info.startSample);
    }
    else
    {
        RealtimeMidiMessageCollector::Entry entry;
        while (keyboardNotes.pop (entry))
            blockMidi.addEvent (entry.bytes, entry.numBytes, info.startSample);
    }

    synth.renderNextBlock (*info.buffer, blockMidi, info.startSample, info.numSamples);
}
