/*
 * Builds a two-column panel, audio on the left and MIDI on the right, each with a title band, a
 * pan slider and a volume fader. Construction loads the four controls from the group's stored
 * values and then connects each to its model setter, so later changes flow one way, from control
 * to model. The layout pass computes both column rectangles, and painting reuses them for the
 * gradients and titles, so the drawn columns follow the last resize.
 */
#include "NoteEditor/PitchTrackMixControls.h"

#include "Core/Identifiers.h"
#include "NoteEditor/ColourShades.h"
#include "UI/CorvelLookAndFeel.h"

namespace
{
constexpr int outerMargin = 5, columnGap = 3, controlMargin = 5;
constexpr int titleSkip = 31, panHeight = 30, faderGap = 2, titleBand = 24;
constexpr float gradientTopLift = 0.9090909f, gradientBottomShade = 0.952381f;
constexpr juce::uint8 titleBandAlpha = 102;
} // namespace

// Passing false to the menu base keeps a click from triggering the item, so the sliders can be
// dragged while the menu stays open.
PitchTrackMixControls::PitchTrackMixControls (PitchModel& model, int groupIndex)
    : juce::PopupMenu::CustomComponent (false), pitchModel (model), group (groupIndex)
{
    struct Binding
    {
        juce::Slider& control;
        const juce::Identifier& property;
        void (PitchModel::*write) (int, float);
        const char* tooltip;
    };
    // Each row ties a control to the property it is read from and the setter it writes to; the two
    // must name the same quantity, or the panel would show one value and change another.
    const Binding bindings[] = {
        { midiVolume, IDs::MidiVol, &PitchModel::SetMidiVol, "MIDI volume (double-click for unity gain)" },
        { midiPan, IDs::MidiPan, &PitchModel::SetMidiPan, "MIDI pan (double-click to center)" },
        { audioVolume, IDs::AudioPlayVol, &PitchModel::SetAudioPlayVol, "Audio volume (double-click for unity gain)" },
        { audioPan, IDs::AudioPlayPan, &PitchModel::SetAudioPlayPan, "Audio pan (double-click to center)" },
    };
    for (auto& b : bindings)
    {
        addAndMakeVisible (b.control);
        // The value is set silently and before the callback is attached, so opening the panel
        // writes nothing back to the model.
        b.control.setValue (pitchModel.GetGroupFloat (group, b.property), juce::dontSendNotification);
        // The lambda outlives the local table, so it captures this reference, which is bound to
        // the member slider itself, and not the loop's row.
        auto& control = b.control;
        const auto write = b.write;
        control.onValueChange = [this, &control, write] { (pitchModel.*write) (group, (float) control.getValue()); };
        control.setTooltip (b.tooltip);
    }
    // With no parent given, the value bubble opens on the desktop and is not clipped to this small
    // panel; on hover it lasts 2000 ms.
    for (auto* pan : { &audioPan, &midiPan })
        pan->setPopupDisplayEnabled (true, true, nullptr, 2000);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &audioVolume, &audioPan, &midiVolume, &midiPan })
        c->lookAndFeelChanged();
    repaint();
}

void PitchTrackMixControls::getIdealSize (int& w, int& h)
{
    w = idealWidth;
    h = idealHeight;
}

void PitchTrackMixControls::lookAndFeelChanged()
{
    for (juce::Component* c : std::initializer_list<juce::Component*> { &audioVolume, &audioPan, &midiVolume, &midiPan })
        c->lookAndFeelChanged();
    repaint();
}

void PitchTrackMixControls::resized()
{
    // At 150 x 180 this gives a = 140 and c = 170: audio spans x 5 to 72 and MIDI 78 to 145, a gap
    // of twice columnGap. Taking a - a / 2 for the second column gives it the odd pixel.
    const int a = juce::jmax (getWidth() - 2 * outerMargin, 0), c = juce::jmax (getHeight() - 2 * outerMargin, 0);
    audioColumn = { outerMargin, outerMargin, juce::jmax (a / 2 - columnGap, 0), c };
    midiColumn = { outerMargin + a / 2 + columnGap, outerMargin, juce::jmax (a - a / 2 - columnGap, 0), c };
    layOutColumn (audioColumn, audioPan, audioVolume);
    layOutColumn (midiColumn, midiPan, midiVolume);
}

void PitchTrackMixControls::layOutColumn (juce::Rectangle<int> column, PanSlider& pan, VolumeFader& volume)
{
    // Height is handed out from the top: title, pan, gap, then the fader takes the rest. In a
    // column 170 high starting at y = 5, the pan lies at 36 to 66 and the fader at 68 to 175. In a
    // short column the clamps shrink the lower parts first, down to zero.
    const int t = juce::jmin (column.getHeight(), titleSkip);
    const int width = juce::jmax (column.getWidth() - 2 * controlMargin, 0);
    const int panH = juce::jmin (column.getHeight() - t, panHeight);
    pan.setBounds (column.getX() + controlMargin, column.getY() + t, width, panH);
    const int gap = juce::jmin (faderGap, column.getHeight() - t - panH);
    const int faderTop = column.getY() + t + panH + gap;
    volume.setBounds (column.getX() + controlMargin, faderTop, width, juce::jmax (column.getBottom() - faderTop, 0));
}

void PitchTrackMixControls::paint (juce::Graphics& g)
{
    g.fillAll (findColour (CorvelLookAndFeel::controlBackgroundColourId));
    drawColumn (g, audioColumn, TRANS ("Audio"));
    drawColumn (g, midiColumn, TRANS ("MIDI"));
}

void PitchTrackMixControls::drawColumn (juce::Graphics& g, juce::Rectangle<int> column, const juce::String& title)
{
    const auto background = findColour (CorvelLookAndFeel::controlBackgroundColourId);
    const auto r = column.toFloat();
    g.setGradientFill (juce::ColourGradient (liftedTowardsWhite (background, gradientTopLift), r.getX(), r.getY(),
                                             scaledChannels (background, gradientBottomShade), r.getX(), r.getBottom(), false));
    g.fillRect (r);

    const juce::Rectangle<int> band (column.getX(), column.getY(), column.getWidth(), juce::jmin (column.getHeight(), titleBand));
    // An alpha of 102 is 40 percent, so the column's gradient still shows through the band.
    g.setColour (findColour (CorvelLookAndFeel::accentColourId).withAlpha (titleBandAlpha));
    g.fillRect (band);
    g.setColour (findColour (CorvelLookAndFeel::primaryTextColourId));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawFittedText (title, band, juce::Justification::centred, 1);
}
