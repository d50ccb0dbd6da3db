#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "Core/AraDisplayTransport.h"
#include "Core/AraTransportDiagnostics.h"
#include "Core/CaptureModeServices.h"
#include "Core/HostExtensions.h"
#include "Core/PlayHeadState.h"
#include "Model/PitchModel.h"
#include <atomic>
#include <memory>

/** The object the host instantiates for every plug-in instance: one stereo input bus "Input", one stereo
    output bus "Output", the hidden parameter "state_dirty", the state chunk, and the host transport for the
    views. Runs in capture mode unless bound to an ARA document. */
class CorvelPluginProcessor : public juce::AudioProcessor,
                              public araglue::AudioProcessorARAExtension,
                              public juce::VST3ClientExtensions
{
public:
    CorvelPluginProcessor();
    ~CorvelPluginProcessor() override;

    const juce::String getName() const override { return "Corvel"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override;

    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "None"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    /** JUCE's VST3 wrapper finds these extensions by dynamic_cast in this JUCE version. */
    juce::VST3ClientExtensions* getVST3ClientExtensions() { return this; }
    void setIHostApplication (Steinberg::FUnknown* hostContext) override;

    /** Flips the hidden parameter inside one gesture so that the host marks its project modified. */
    void markStateDirty();

    /** True while a restored capture-mode state of a newer version of the plug-in is held unread: the saves
        give it back byte for byte, whatever changes meanwhile, until the host restores another state. */
    bool holdsStateOfNewerVersion() const;

    void installNonAraGlobalState (std::unique_ptr<CaptureModeState> state);

    /** The capture-mode state, made when first needed; null while bound to an ARA document, which never has
        one. */
    CaptureModeState* getOrMakeCaptureModeState();

    /** True while an ARA document controller is bound. */
    bool isBoundToAra() const noexcept { return isBoundToARA(); }

    PlayHeadState& getPlayHeadState() noexcept { return playHeadState; }
    juce::ValueTree& getStateTree() noexcept { return stateTree; }
    CaptureModeState* getNonAraGlobalState() const noexcept { return nonAraGlobalState.get(); }
    CorvelNonAraPlaybackRenderer* getCaptureRenderer() const noexcept { return captureRenderer.get(); }
    juce::uint64 getDisplayKey() const noexcept { return displayKey.load(); }
    void setDisplayKey (juce::uint64 key) noexcept { displayKey = key; }
    corvel::AraTransportDiagnostics& getTransportDiagnostics() noexcept { return transportDiagnostics; }
    juce::AudioParameterBool* getStateDirtyParameter() const noexcept { return stateDirtyParameter; }
    ReaperHostApi& getReaperHostApi() noexcept { return reaperHostApi; }
    double getStoredSampleRate() const noexcept { return sampleRate; }
    int getStoredBlockSize() const noexcept { return blockSize; }

    /** Editor hook: the open editor went away. */
    void editorClosed (juce::AudioProcessorEditor* closingEditor);

    /** What the ARA binding gave this instance (for the views and tests). */
    const std::shared_ptr<corvel::AraDisplayTransport>& getDisplayTransport() const noexcept { return displayTransport; }
    const std::shared_ptr<corvel::AraDisplayTransport::Source>& getDisplaySource() const noexcept { return displaySource; }
    const std::shared_ptr<void>& getDisplayReaderToken() const noexcept { return displayReaderToken; }
    juce::AudioProcessorEditor* getOpenEditor() const noexcept { return editor; }

protected:
    void didBindToARA() override;

private:
    /** Takes a validated restored tree into stateTree and shows it in the open editor. */
    void applyRestoredTree (const juce::ValueTree& restored);
    /** The next save writes this build's state: another state was restored. */
    void forgetStateOfNewerVersion();
    /** Drops the capture renderer and what the capture-mode state knew of it. */
    void forgetCaptureRenderer();

    /** New notes change the project: the host is told (capture mode). */
    struct ResultsWatcher final : PitchModel::Listener
    {
        explicit ResultsWatcher (CorvelPluginProcessor& p) : processor (p) {}
        void notesImported (const juce::String&) override { processor.markStateDirty(); }
        CorvelPluginProcessor& processor;
    };

    PlayHeadState playHeadState;
    juce::ValueTree stateTree;
    juce::AudioProcessorEditor* editor = nullptr;
    juce::AudioParameterBool* stateDirtyParameter = nullptr;
    double sampleRate = 44100.0;
    int blockSize = 0;
    std::unique_ptr<CaptureModeState> nonAraGlobalState;
    std::atomic<bool> captureRendererInstalled { false };
    std::atomic<bool> unprepared { false }; // the last preparation was refused as the process exits
    std::unique_ptr<CorvelNonAraPlaybackRenderer> captureRenderer;
    ResultsWatcher resultsWatcher { *this };
    ReaperHostApi reaperHostApi;
    std::shared_ptr<corvel::AraDisplayTransport> displayTransport;
    std::shared_ptr<void> displayReaderToken;
    std::shared_ptr<corvel::AraDisplayTransport::Source> displaySource;
    std::atomic<juce::uint64> displayKey { 0 };
    juce::String restoredTrackKey;
    juce::CriticalSection newerStateLock;
    juce::MemoryBlock newerState;
    corvel::AraTransportDiagnostics transportDiagnostics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvelPluginProcessor)
};
