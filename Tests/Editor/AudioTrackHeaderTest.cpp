/*
 * Checks the track header's layout, painting and two-way link with the pitch model. A click writes
 * to the model, and the model's notifications set the buttons of each header showing that track,
 * so several headers stay in step. A header finds its group by track key, which may be missing at
 * first and arrive later. Clicks are delivered through the message queue and must be dispatched
 * before a result is checked, while changes made directly on the model are expected to show at
 * once. The last test drives the ARA variant, whose name and colour come from a host sequence.
 */
#include "Editor/AudioTrackHeader.h"
#include "Core/Identifiers.h"
#include "Ara/CorvelAraTestFixture.h"
#include "Support/MessagePump.h"
#include "UI/DefaultLookAndFeel.h"
#include "UI/UiRenderSupport.h"

#include <gtest/gtest.h>

namespace
{
// Counts notifications, so a test can tell one change from the same change sent again by a second
// header.
struct PlayCounter : PitchModel::Listener
{
    int audio = 0, midi = 0;
    void playAudioChanged (const juce::String&, bool) override { ++audio; }
    void playMidiChanged (const juce::String&, bool) override { ++midi; }
};

struct HeaderFixture
{
    HeaderFixture()
    {
        model.AddGroup ("Bass", "Bass", juce::Colours::red);
        model.AddGroup ("Drums", "Drums", juce::Colours::blue);
    }

    // Looks the index up on each call, so the tests don't depend on the position at which the
    // group was added.
    int bass() const { return model.IndexOfGroup ("Bass"); }

    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    // Must stay above the model, which is built on it: members are constructed in the order of
    // their declaration.
    juce::ValueTree tree { IDs::PitchViewer };
    PitchModel model { tree };
};

void click (juce::Button& b)
{
    // triggerClick() only posts a message. Without the dispatch below, the click would not have
    // happened yet when the caller checks its effect.
    b.triggerClick();
    testsupport::dispatchPendingMessages();
}
} // namespace

TEST (AudioTrackHeader, LaysOutTheNameAndTwoRowsOfThreeButtons)
{
    HeaderFixture f;
    AudioTrackHeader h (f.model, "Bass", juce::Colours::red);
    // The label starts out as "Track", not as the key "Bass". The ARA header takes its text from
    // the host instead.
    EXPECT_EQ (h.getNameLabel().getText(), "Track");

    struct Case { int w, h; juce::Rectangle<int> label, solo, midiPlay, mix, spec, pitch, midi; };
    // Vertically, the label starts at 2 and is as high as the header less 4, between 0 and 20. The
    // first row follows 5 below it and the second 25 below the first: at height 80 that is 2 + 20
    // + 5 = 27, then 52; at height 14 it is 2 + 10 + 5 = 17, then 42. Buttons are 6 apart, so at
    // width 200 they start at 8, 71 and 134.
    const Case cases[] {
        // 200 wide: (200 - 16 - 12) / 3 = 57 per narrow button, the mix button takes the rest (58).
        { 200, 80, { 8, 2, 184, 20 }, { 8, 27, 57, 20 }, { 71, 27, 57, 20 }, { 134, 27, 58, 20 },
          { 8, 52, 57, 20 }, { 71, 52, 57, 20 }, { 134, 52, 58, 20 } },
        // A low row shortens the label; the button rows follow it.
        { 100, 14, { 8, 2, 84, 10 }, { 8, 17, 24, 20 }, { 38, 17, 24, 20 }, { 68, 17, 24, 20 },
          { 8, 42, 24, 20 }, { 38, 42, 24, 20 }, { 68, 42, 24, 20 } },
        // Too narrow and too low: sizes stop at zero.
        { 20, 2, { 8, 2, 4, 0 }, { 8, 7, 0, 20 }, { 14, 7, 0, 20 }, { 20, 7, 0, 20 },
          { 8, 32, 0, 20 }, { 14, 32, 0, 20 }, { 20, 32, 0, 20 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        // One header goes through all the sizes, from large to small, so each layout must be
        // worked out from the new size alone.
        h.setBounds (0, 0, c.w, c.h);
        EXPECT_EQ (h.getNameLabel().getBounds(), c.label);
        EXPECT_EQ (h.getSoloButton().getBounds(), c.solo);
        EXPECT_EQ (h.getMidiPlayButton().getBounds(), c.midiPlay);
        EXPECT_EQ (h.getMixButton().getBounds(), c.mix);
        EXPECT_EQ (h.getSpecButton().getBounds(), c.spec);
        EXPECT_EQ (h.getPitchButton().getBounds(), c.pitch);
        EXPECT_EQ (h.getMidiButton().getBounds(), c.midi);
    }
}

TEST (AudioTrackHeader, ButtonsFollowTheModelOfTheirOwnTrackOnly)
{
    HeaderFixture f;
    AudioTrackHeader h (f.model, "Ba|ss", juce::Colours::red);   // bars never reach the track key
    EXPECT_EQ (h.getTrackKey(), "Bass");

    // The setter takes the group index, so the same function can change the header's own track and
    // then another one.
    struct Case { const char* label; std::function<void (int, bool)> set; std::function<juce::Button&()> button; };
    const Case cases[] {
        { "solo", [&] (int g, bool v) { f.model.SetPlayAudio (g, v); }, [&]() -> juce::Button& { return h.getSoloButton(); } },
        { "midi play", [&] (int g, bool v) { f.model.SetPlayMidi (g, v); }, [&]() -> juce::Button& { return h.getMidiPlayButton(); } },
        { "spec", [&] (int g, bool v) { f.model.SetLayerVisible (g, 0, v); }, [&]() -> juce::Button& { return h.getSpecButton(); } },
        { "pitch", [&] (int g, bool v) { f.model.SetLayerVisible (g, 1, v); }, [&]() -> juce::Button& { return h.getPitchButton(); } },
        { "midi", [&] (int g, bool v) { f.model.SetLayerVisible (g, 2, v); }, [&]() -> juce::Button& { return h.getMidiButton(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Going through both values makes the button change at least once, whatever state it
        // started in.
        for (bool v : { true, false })
        {
            c.set (f.bass(), v);
            // No messages are dispatched between the change and this check, so the button must
            // already be updated when the setter returns.
            EXPECT_EQ (c.button().getToggleState(), v);
            // Writes the opposite value to the other track, so a header that listened to the wrong
            // group would flip its button and fail.
            c.set (f.model.IndexOfGroup ("Drums"), ! v);   // another track's change leaves the button alone
            EXPECT_EQ (c.button().getToggleState(), v);
        }
    }
}

TEST (AudioTrackHeader, ClickingAButtonWritesTheModel)
{
    HeaderFixture f;
    AudioTrackHeader h (f.model, "Bass", juce::Colours::red);

    struct Case { const char* label; std::function<juce::Button&()> button; std::function<bool()> read; };
    const Case cases[] {
        { "solo", [&]() -> juce::Button& { return h.getSoloButton(); }, [&] { return f.model.GetGroupBool (f.bass(), IDs::PlayAudio); } },
        { "midi play", [&]() -> juce::Button& { return h.getMidiPlayButton(); }, [&] { return f.model.GetGroupBool (f.bass(), IDs::PlayMidi); } },
        { "spec", [&]() -> juce::Button& { return h.getSpecButton(); }, [&] { return f.model.GetShowSpectrogram (f.bass()); } },
        { "pitch", [&]() -> juce::Button& { return h.getPitchButton(); }, [&] { return f.model.GetShowNotes (f.bass()); } },
        { "midi", [&]() -> juce::Button& { return h.getMidiButton(); }, [&] { return f.model.GetShowMidi (f.bass()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The starting value comes from the model, as the defaults differ from what a fixed
        // expectation might assume. The first click must invert it in both model and button, and
        // the second must bring it back.
        const bool before = c.read();
        click (c.button());
        EXPECT_EQ (c.read(), ! before);
        EXPECT_EQ (c.button().getToggleState(), ! before);
        click (c.button());
        EXPECT_EQ (c.read(), before);
    }
}

TEST (AudioTrackHeader, SoloInOneHeaderUpdatesEveryOtherHeaderOfTheTrackWithoutASecondClick)
{
    HeaderFixture f;
    AudioTrackHeader first (f.model, "Bass", juce::Colours::red), second (f.model, "Bass", juce::Colours::red);
    PlayCounter counter;
    f.model.addListener (&counter);

    const bool before = second.getSoloButton().getToggleState();
    click (first.getSoloButton());
    EXPECT_EQ (second.getSoloButton().getToggleState(), ! before);
    // Exactly one notification: the second header sets its button from the model without writing
    // the value back, which would count again.
    EXPECT_EQ (counter.audio, 1);

    // Clicks in the other direction, so neither header has a special role.
    click (second.getMidiPlayButton());
    EXPECT_EQ (first.getMidiPlayButton().getToggleState(), second.getMidiPlayButton().getToggleState());
    EXPECT_EQ (counter.midi, 1);
    // The counter is destroyed before the fixture, so it has to be removed while both exist; the
    // model would otherwise keep a pointer to a dead listener.
    f.model.removeListener (&counter);
}

TEST (AudioTrackHeader, ADrumTrackDisablesThePitchButtonUntilItsAlgorithmChanges)
{
    HeaderFixture f;
    // Set before the header exists, so the disabled state must come from what the constructor
    // reads. The later change reaches a live header and has to enable the button again.
    f.model.SetGroupString (f.bass(), IDs::PitchAlgoName, "drums");
    AudioTrackHeader h (f.model, "Bass", juce::Colours::red);
    EXPECT_FALSE (h.getPitchButton().isEnabled());
    EXPECT_TRUE (h.getSpecButton().isEnabled());

    f.model.SetPitchAlgoName (f.bass(), "general", false);
    EXPECT_TRUE (h.getPitchButton().isEnabled());
}

TEST (AudioTrackHeader, ATrackWithoutAGroupReadsOffAndIgnoresClicks)
{
    HeaderFixture f;
    // Turns playback on for a real track, so a header that fell back to another group would
    // wrongly show its solo button as on.
    f.model.SetPlayAudio (f.bass(), true);
    AudioTrackHeader h (f.model, "Nobody", juce::Colours::red);
    for (auto* b : std::initializer_list<juce::Button*> { &h.getSoloButton(), &h.getMidiPlayButton(), &h.getSpecButton(),
                                                           &h.getPitchButton(), &h.getMidiButton() })
        EXPECT_FALSE (b->getToggleState()) << b->getName();

    click (h.getSoloButton());
    // The click had no group to write to. "Bass" must keep its value, which shows that the write
    // didn't land on some other track.
    EXPECT_TRUE (f.model.GetGroupBool (f.bass(), IDs::PlayAudio));
    EXPECT_FALSE (h.showMixControls());

    // The group arriving later is read at once.
    f.model.AddGroup ("Nobody", "Nobody", juce::Colours::green);
    // The header was built while the group was missing, so it must look the key up again and not
    // remember the failed search.
    f.model.SetPlayMidi (f.model.IndexOfGroup ("Nobody"), true);
    EXPECT_TRUE (h.getMidiPlayButton().getToggleState());
}

TEST (AudioTrackHeader, PaintsThePanelWithADarkFootLineAndTheSoloButtonGreenOnlyWhilePlaying)
{
    HeaderFixture f;
    AudioTrackHeader h (f.model, "Bass", juce::Colours::red);
    const auto panel = f.lookAndFeel->findColour (CorvelLookAndFeel::panelBackgroundColourId);
    const juce::Colour green (0xff0c6e1e);

    // Each colour channel of the panel is scaled by about 0.714 and the line is fully opaque, so a
    // channel of 140 becomes 100.
    const auto foot = juce::Colour::fromFloatRGBA (panel.getFloatRed() * 0.71428573f, panel.getFloatGreen() * 0.71428573f,
                                                   panel.getFloatBlue() * 0.71428573f, 1.0f);
    // The same header is painted in both states, so the second image also shows that a model
    // change reaches the painting.
    for (bool playing : { false, true })
    {
        f.model.SetPlayAudio (f.bass(), playing);
        const auto image = uitest::renderComponent (h, 200, 80);
        uitest::maybeWritePng (image, playing ? "audio-track-header-playing" : "audio-track-header");
        // x = 3 lies left of the label and buttons, which start at 8, so nothing covers the panel
        // there. y = 79 is the bottom row of an image 80 high.
        EXPECT_TRUE (uitest::near (image.getPixelAt (3, 40), panel, 1));
        EXPECT_TRUE (uitest::near (image.getPixelAt (3, 79), foot, 2))
            << image.getPixelAt (3, 79).toDisplayString (true);
        // Cutting out each button keeps the colour search from finding green anywhere else. The
        // MIDI button must stay without it, since only audio playback is switched.
        const auto solo = image.getClippedImage (h.getSoloButton().getBounds());
        const auto midiPlay = image.getClippedImage (h.getMidiPlayButton().getBounds());
        EXPECT_EQ (uitest::containsColour (solo, green, 4), playing);
        EXPECT_FALSE (uitest::containsColour (midiPlay, green, 4));
    }
}

TEST (AudioTrackHeaderAra, FollowsTheHostSequenceNameAndColour)
{
    // Held for the whole test, so the shared look and feel outlives the header.
    auto lookAndFeel = DefaultLookAndFeel::getShared();
    aratest::CorvelAraDocument doc;
    araglue::ARARegionSequence* sequence = nullptr;
    doc.host->edit ([&] { sequence = doc.host->createRegionSequence ({ "Vo|cals" }); });

    AudioTrackHeaderAra h (doc.dc->pitchModel, *sequence);
    EXPECT_EQ (h.getNameLabel().getText(), "Vocals");
    EXPECT_EQ (h.getTrackId(), "Vocals");
    // The sequence was created without a colour, so the header shows this light grey.
    EXPECT_EQ (h.getTrackColour(), juce::Colour (0xffd3d3d3));

    // The document's model holds the group under the name without its bar, the same key the header
    // uses.
    doc.dc->pitchModel.SetPlayMidi (doc.dc->pitchModel.IndexOfGroup ("Vocals"), true);
    EXPECT_TRUE (h.getMidiPlayButton().getToggleState());

    struct Case { std::optional<std::string> name; juce::String title; };
    // The missing name comes between two real ones, so the test covers both losing a name and
    // getting one back.
    const Case cases[] { { std::string ("Lead"), "Lead" }, { std::nullopt, "No track name" }, { std::string ("Lead 2"), "Lead 2" } };
    for (const auto& c : cases)
    {
        auto spec = doc.host->getSpec (sequence);
        spec.name = c.name;
        doc.host->edit ([&] { doc.host->updateRegionSequence (sequence, spec); });
        EXPECT_EQ (h.getNameLabel().getText(), c.title);
        EXPECT_EQ (h.getNameLabel().getTooltip(), c.title);
    }

    auto spec = doc.host->getSpec (sequence);
    // The host colour has three components from 0 to 1; the header's colour is expected to be
    // fully opaque.
    spec.color = araglue::Color { 0.0f, 0.5f, 1.0f };
    doc.host->edit ([&] { doc.host->updateRegionSequence (sequence, spec); });
    EXPECT_EQ (h.getTrackColour(), juce::Colour::fromFloatRGBA (0.0f, 0.5f, 1.0f, 1.0f));
}
