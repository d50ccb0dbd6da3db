/*
 * Links a row of track buttons to one group of the pitch model. A click writes the button's new
 * state to the model, and the model's listener calls set the buttons without notification, so that
 * an update does not come back as another click. Both directions find the group through a key made
 * from the track id. AudioTrackHeaderAra overrides the id, name and colour to read them from a
 * host sequence and also listens to that sequence for changes. Each class registers itself in its
 * constructor and unregisters in its destructor, so the model and the sequence must outlive the
 * header.
 */
#include "Editor/AudioTrackHeader.h"

#include "Ara/TrackNames.h"
#include "Core/Identifiers.h"
#include "Editor/HostProperties.h"
#include "Editor/ViewColours.h"
#include "NoteEditor/PitchTrackMixControls.h"
#include "Platform/Text/UntrustedText.h"
#include "UI/CorvelLookAndFeel.h"


namespace
{
/** Layer kinds of PitchModel::SetLayerVisible. */
constexpr int spectrogramLayer = 0, notesLayer = 1, midiLayer = 2;
/** The one item of the mix pop-up. */
constexpr int mixMenuItemId = -1;

constexpr int sideInset = 8, labelTop = 2, labelMaxHeight = 20, rowGap = 5, rowHeight = 20, buttonGap = 6;
} // namespace

// The lambda calls the virtual getTrackId each time, so once construction is over it reaches the
// derived class. Members are built in declaration order, mixButton before trackId, so the lambda
// must not run before trackId exists.
AudioTrackHeader::AudioTrackHeader (PitchModel& model, const juce::String& id, juce::Colour c)
    : pitchModel (model), mixButton (model, [this] { return getTrackId(); }), trackId (id), colour (c)
{
    setTitle ("Track");

    for (auto* b : { &specButton, &pitchButton, &midiButton })
        b->setClickingTogglesState (true);

    // Virtual calls made here stay in the base class, so the key comes from the id passed to the
    // constructor. The derived class passes the sequence's unique name, which makes it the right
    // key already.
    updateFromModel();

    soloButton.setTooltip ("Toggle playing/muting audio playback");
    midiPlayButton.setTooltip ("Toggle playing/muting midi playback");
    mixButton.setTooltip ("Display Audio & Midi mix controls");
    specButton.setTooltip ("Show the spectrogram");
    pitchButton.setTooltip ("Show pitchogram");
    midiButton.setTooltip ("Show midi notes");

    addAndMakeVisible (nameLabel);
    // The buttons leave the keys where they are, as the toolbar's do: the note editor's shortcuts go on working.
    for (juce::Button* b : std::initializer_list<juce::Button*> { &soloButton, &midiPlayButton, &mixButton,
                                                                   &specButton, &pitchButton, &midiButton })
    {
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (b);
    }

    // The handlers read the toggle state after the click has changed it, so they send the new
    // value, not the old one. groupIndex is looked up at each click because a group's index is not
    // stored here.
    soloButton.onClick = [this] { pitchModel.SetPlayAudio (groupIndex(), soloButton.getToggleState()); };
    midiPlayButton.onClick = [this] { pitchModel.SetPlayMidi (groupIndex(), midiPlayButton.getToggleState()); };
    mixButton.onClick = [this] { showMixControls(); };
    specButton.onClick = [this] { showLayer (spectrogramLayer, specButton); };
    pitchButton.onClick = [this] { showLayer (notesLayer, pitchButton); };
    midiButton.onClick = [this] { showLayer (midiLayer, midiButton); };

    // Registered last, when the buttons are fully set up for the callbacks to change.
    pitchModel.addListener (this);
}

AudioTrackHeader::~AudioTrackHeader() { pitchModel.removeListener (this); }

juce::String AudioTrackHeader::getTrackName() { return "Track"; }
juce::String AudioTrackHeader::getTrackId() { return trackId; }
juce::Colour AudioTrackHeader::getTrackColour() { return colour; }

// Goes through the virtual getTrackId, which in the ARA header also refreshes the stored trackId.
// The listener methods below therefore bring trackId up to date whenever they compare keys.
juce::String AudioTrackHeader::getTrackKey() { return corvel::ara::withoutBars (getTrackId()); }

int AudioTrackHeader::groupIndex() { return pitchModel.IndexOfGroup (getTrackKey()); }

void AudioTrackHeader::showLayer (int kind, juce::Button& button)
{
    // The stored id, not the virtual one: a renamed host track reaches the header through the model first.
    pitchModel.SetLayerVisible (pitchModel.IndexOfGroup (corvel::ara::withoutBars (trackId)), kind, button.getToggleState());
}

void AudioTrackHeader::setTitle (const juce::String& text)
{
    // No label listener is told, since this is a display change and not an edit by the user.
    nameLabel.setText (text, juce::dontSendNotification);
    nameLabel.setTooltip (text);
}

// Setting a toggle state with notification would run onClick and write the value just read back to
// the model, hence dontSendNotification on each button.
void AudioTrackHeader::updateFromModel()
{
    const auto g = groupIndex();
    soloButton.setToggleState (pitchModel.GetGroupBool (g, IDs::PlayAudio), juce::dontSendNotification);
    midiPlayButton.setToggleState (pitchModel.GetGroupBool (g, IDs::PlayMidi), juce::dontSendNotification);
    specButton.setToggleState (pitchModel.GetShowSpectrogram (g), juce::dontSendNotification);
    pitchButton.setToggleState (pitchModel.GetShowNotes (g), juce::dontSendNotification);
    midiButton.setToggleState (pitchModel.GetShowMidi (g), juce::dontSendNotification);
    // Drum algorithms have no use of the pitch button here, so it is disabled for them; its toggle
    // state is still kept in step with the model.
    pitchButton.setEnabled (! PitchModel::IsDrums (pitchModel.GetGroupString (g, IDs::PitchAlgoName)));
}

bool AudioTrackHeader::showMixControls()
{
    const auto g = pitchModel.IndexOfGroup (corvel::ara::withoutBars (mixButton.getTrackId()));
    // A negative index means that the model has no group for the id. Checking first avoids
    // building controls for a group that does not exist.
    if (g < 0)
        return false;

    // The menu owns the controls and deletes them when it closes.
    juce::PopupMenu menu;
    menu.addCustomItem (mixMenuItemId, std::make_unique<PitchTrackMixControls> (pitchModel, g));
    // The call returns at once, so true means that the menu was launched, not that the user has
    // finished with it.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&mixButton));
    return true;
}

void AudioTrackHeader::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto inner = juce::jmax (0, w - 2 * sideInset);
    const auto labelHeight = juce::jmax (0, juce::jmin (h - 2 * labelTop, labelMaxHeight));
    nameLabel.setBounds (sideInset, labelTop, inner, labelHeight);

    // The division's remainder goes to the third column so that the row ends exactly at the right
    // inset. For a width of 200, inner is 184, narrow is (184 - 12) / 3 = 57 and wide is 184 - 2 *
    // 63 = 58; the columns start at 8, 71 and 134, and the last ends at 192.
    const auto narrow = juce::jmax (0, (inner - 2 * buttonGap) / 3);
    const auto wide = juce::jmax (0, inner - 2 * (narrow + buttonGap));
    // Only the label shrinks with the height; the rows do not. With a full 20 pixel label the rows
    // start at 27 and 52, so the header needs 72 pixels to show both.
    const auto row1 = labelTop + labelHeight + rowGap;
    const auto row2 = row1 + rowHeight + rowGap;
    const int xs[] { sideInset, sideInset + narrow + buttonGap, sideInset + 2 * (narrow + buttonGap) };
    const int widths[] { narrow, narrow, wide };

    juce::Component* rows[2][3] { { &soloButton, &midiPlayButton, &mixButton }, { &specButton, &pitchButton, &midiButton } };
    for (int i = 0; i < 3; ++i)
    {
        rows[0][i]->setBounds (xs[i], row1, widths[i], rowHeight);
        rows[1][i]->setBounds (xs[i], row2, widths[i], rowHeight);
    }
}

void AudioTrackHeader::paint (juce::Graphics& g)
{
    const auto background = findColour (CorvelLookAndFeel::panelBackgroundColourId);
    g.fillAll (background);
    g.setColour (corvel::viewcolours::scaleRgb (background, corvel::viewcolours::edgeShade));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void AudioTrackHeader::groupAdded (const juce::String& track, const juce::String&, juce::Colour, bool, bool, bool,
                                   const juce::String&, const juce::String&, bool, bool, float, float, float, float)
{
    // Covers a header built before its group existed: its buttons were read without a group and
    // are now read again from the model, not from the arguments.
    if (track == getTrackKey())
        updateFromModel();
}

void AudioTrackHeader::layerVisibilityChanged (const juce::String& track, int, bool)
{
    if (track == getTrackKey())
        updateFromModel();
}

void AudioTrackHeader::pitchAlgorithmChanged (const juce::String& track, const juce::String& algorithm)
{
    // Uses the algorithm passed in, so the result does not depend on whether the model has stored
    // it yet.
    if (track == getTrackKey())
        pitchButton.setEnabled (! PitchModel::IsDrums (algorithm));
}

void AudioTrackHeader::playAudioChanged (const juce::String& track, bool state)
{
    if (track == getTrackKey())
        soloButton.setToggleState (state, juce::dontSendNotification);
}

void AudioTrackHeader::playMidiChanged (const juce::String& track, bool state)
{
    if (track == getTrackKey())
        midiPlayButton.setToggleState (state, juce::dontSendNotification);
}

//==============================================================================
AudioTrackHeaderAra::AudioTrackHeaderAra (PitchModel& model, araglue::ARARegionSequence& sequence)
    : AudioTrackHeader (model, corvel::ara::getUniqueTrackName (&sequence),
                        corvel::hostprops::colourOr (sequence.getColor(), juce::Colour (noColour))),
      regionSequence (sequence)
{
    // The base constructor set the placeholder "Track"; the host's name can be read once
    // regionSequence is bound.
    setTitle (getTrackName());
    regionSequence.addListener (this);
}

AudioTrackHeaderAra::~AudioTrackHeaderAra() { regionSequence.removeListener (this); }

// The label shows the base name, while the id uses the unique name, which is the one the model's
// groups are looked up by.
juce::String AudioTrackHeaderAra::getTrackName() { return corvel::ara::getTrackBaseName (&regionSequence); }

juce::String AudioTrackHeaderAra::getTrackId()
{
    // Storing the id is a deliberate side effect: showLayer uses trackId directly, so it works
    // with the value from the latest call of this method.
    trackId = corvel::ara::getUniqueTrackName (&regionSequence);
    return trackId;
}

juce::Colour AudioTrackHeaderAra::getTrackColour()
{
    // Read afresh from the sequence; the colour member of the base class keeps the value from
    // construction.
    return corvel::hostprops::colourOr (regionSequence.getColor(), juce::Colour (noColour));
}

void AudioTrackHeaderAra::willUpdateRegionSequenceProperties (araglue::ARARegionSequence* sequence,
                                                              const araglue::RegionSequenceProperties* newProperties)
{
    // Null properties carry nothing to compare, and changes to another sequence do not concern
    // this header.
    if (sequence != &regionSequence || newProperties == nullptr)
        return;

    const auto* newName = corvel::hostprops::fieldOrNull (*newProperties, &araglue::RegionSequenceProperties::name);
    // The host's update is only announced here, so the sequence still holds the old name. The
    // title must come from newName, as getTrackName would return the name being replaced. A null
    // name shows a fixed text instead.
    if (corvel::hostprops::textsDiffer (newName, sequence->getName()))
        setTitle (newName != nullptr ? corvel::text::stringFromUntrustedUtf8 (newName) : juce::String ("No track name"));

    const auto* newColour = corvel::hostprops::fieldOrNull (*newProperties, &araglue::RegionSequenceProperties::color);
    if (corvel::hostprops::coloursDiffer (newColour, sequence->getColor()))
        repaint();
}
