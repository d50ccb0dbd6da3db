/*
 * Exercises the panel of volume and pan sliders that edits one group of the pitch model. A table
 * describes the four sliders by accessor, property and expected values, so the value tests run the
 * same steps for each of them. Every pass builds a fresh model with two groups and a panel for one
 * of them, moves a slider and reads the outcome back from the model. The last test covers the
 * layout alone.
 */
#include "NoteEditor/PitchTrackMixControls.h"
#include "NoteEditorFixture.h"
#include "UiTestHelpers.h"

#include <gtest/gtest.h>

using namespace noteeditortest;

namespace
{
// Members are destroyed in reverse order, so the panel goes before the model it edits, and the
// look and feel goes last.
struct MixFixture
{
    MixFixture()
    {
        pitchModel.AddGroup ("Other", "Other", juce::Colours::red);
        pitchModel.AddGroup ("Track", "Track", juce::Colours::blue);
        group = pitchModel.IndexOfGroup ("Track");
        // The values are stored before the panel is built, so the sliders have them to start from.
        // All four differ, which makes a slider tied to the wrong property show up.
        pitchModel.SetGroupFloat (group, IDs::AudioPlayVol, 0.5f);
        pitchModel.SetGroupFloat (group, IDs::AudioPlayPan, -0.25f);
        pitchModel.SetGroupFloat (group, IDs::MidiVol, 1.5f);
        pitchModel.SetGroupFloat (group, IDs::MidiPan, 0.75f);
        panel = new PitchTrackMixControls (pitchModel, group);
        panel->setSize (PitchTrackMixControls::idealWidth, PitchTrackMixControls::idealHeight);
    }

    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    juce::ValueTree tree { IDs::PitchViewer };
    PitchModel pitchModel { tree };
    int group = -1;
    juce::ReferenceCountedObjectPtr<PitchTrackMixControls> panel;
};

// One row of the table. The initial values must match those stored by MixFixture, and the changed
// and double-click values must differ from them, or a slider that does nothing would pass.
struct Control
{
    const char* what;
    juce::Slider& (*get) (PitchTrackMixControls&);
    // Binding a reference does not read the identifier, so building the table does not depend on
    // the identifier having been initialised first.
    const juce::Identifier& property;
    double initial, changed, doubleClick;
};

const Control controls[] = {
    { "audio volume", [] (PitchTrackMixControls& p) -> juce::Slider& { return p.getAudioVolume(); }, IDs::AudioPlayVol, 0.5, 1.8, 1.0 },
    { "audio pan", [] (PitchTrackMixControls& p) -> juce::Slider& { return p.getAudioPan(); }, IDs::AudioPlayPan, -0.25, 0.5, 0.0 },
    { "MIDI volume", [] (PitchTrackMixControls& p) -> juce::Slider& { return p.getMidiVolume(); }, IDs::MidiVol, 1.5, 0.2, 1.0 },
    { "MIDI pan", [] (PitchTrackMixControls& p) -> juce::Slider& { return p.getMidiPan(); }, IDs::MidiPan, 0.75, -1.0, 0.0 },
};
} // namespace

TEST (PitchTrackMixControls, EachControlStartsFromItsGroupAndWritesOnlyItsOwnProperty)
{
    for (auto& c : controls)
    {
        // A new fixture for each control keeps one slider's change from reaching the checks of the
        // next.
        MixFixture f;
        const int other = f.pitchModel.IndexOfGroup ("Other");
        const float otherBefore = f.pitchModel.GetGroupFloat (other, c.property);
        auto& slider = c.get (*f.panel);
        EXPECT_NEAR (slider.getValue(), c.initial, 1.0e-4) << c.what;

        // Synchronous notification runs the listeners before the call returns, so the model can be
        // read on the next line without a message loop.
        slider.setValue (c.changed, juce::sendNotificationSync);
        EXPECT_NEAR (f.pitchModel.GetGroupFloat (f.group, c.property), c.changed, 1.0e-4) << c.what;
        for (auto& control : controls)
            if (&control != &c)
            {
                EXPECT_NEAR (f.pitchModel.GetGroupFloat (f.group, control.property), control.initial, 1.0e-4)
                    << c.what << " left " << control.what << " alone";
            }
        // An exact comparison is right here, because a value that is not written cannot pick up
        // rounding.
        EXPECT_EQ (f.pitchModel.GetGroupFloat (other, c.property), otherBefore) << "the other track is untouched";
    }
}

// The result is read from the model rather than the slider, so the reset has to be written to the
// group as well as shown.
TEST (PitchTrackMixControls, DoubleClickReturnsFadersToUnityAndPansToTheCentre)
{
    for (auto& c : controls)
    {
        MixFixture f;
        auto& slider = c.get (*f.panel);
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        slider.mouseDoubleClick (uitest::mouseEventAt (slider, centre, juce::ModifierKeys::leftButtonModifier, centre));
        EXPECT_NEAR (f.pitchModel.GetGroupFloat (f.group, c.property), c.doubleClick, 1.0e-6) << c.what;
    }
}

TEST (PitchTrackMixControls, ColumnsSplitTheWidthAndNarrowPanelsGiveTheControlsNoWidth)
{
    MixFixture f;
    // At a width of 150 there are margins of 5 and a gap of 6, leaving (150 - 16) / 2 = 67 for
    // each column. The controls are inset by 5 on both sides, which gives 57.
    EXPECT_EQ (f.panel->getAudioColumn(), juce::Rectangle<int> (5, 5, 67, 170));
    EXPECT_EQ (f.panel->getMidiColumn(), juce::Rectangle<int> (78, 5, 67, 170));
    EXPECT_EQ (f.panel->getAudioPan().getBounds(), juce::Rectangle<int> (10, 36, 57, 30));
    EXPECT_EQ (f.panel->getAudioVolume().getBounds(), juce::Rectangle<int> (10, 68, 57, 107));
    EXPECT_EQ (f.panel->getMidiVolume().getBounds(), juce::Rectangle<int> (83, 68, 57, 107));

    // With the same margins, 36 leaves (36 - 16) / 2 = 10 for a column, and the two insets of 5
    // use that up exactly.
    f.panel->setSize (36, 180);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &f.panel->getAudioPan(), &f.panel->getAudioVolume(),
                                                                        &f.panel->getMidiPan(), &f.panel->getMidiVolume() })
        EXPECT_EQ (c->getWidth(), 0);

    int w = 0, h = 0;
    // The panel is still 36 wide at this point, so the ideal size must not depend on the current
    // one.
    f.panel->getIdealSize (w, h);
    EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (150, 180));
}
