#pragma once

#include "Core/Identifiers.h"
#include "Model/SongModelNonAra.h"
#include "NoteEditor/NoteEditor.h"
#include "NoteEditor/NoteLayer.h"
#include "UI/DefaultLookAndFeel.h"

#include <memory>
#include <vector>

namespace noteeditortest
{
inline std::unique_ptr<NoteEvent> makeNote (float start, float end, int pitch, float velocity = 0.75f)
{
    auto n = std::make_unique<NoteEvent>();
    n->startTime = start;
    n->endTime = end;
    n->note = pitch;
    n->velocity = velocity;
    return n;
}

/** A note list made of (start, end, pitch) triples. */
inline std::shared_ptr<NoteEventList> makeList (std::initializer_list<std::tuple<float, float, int>> notes)
{
    auto list = std::make_shared<NoteEventList>();
    for (auto& [s, e, p] : notes)
        list->insert (makeNote (s, e, p));
    return list;
}

/** Turns velocity editing on or off as the user does, through its command. */
inline void setVelocityEditing (NoteEditor& editor, bool on)
{
    if (editor.isVelocityEditing() != on)
        editor.perform (juce::ApplicationCommandTarget::InvocationInfo (NoteEditor::velocityEditingCommand));
}

/** Gives the song model 4/4 at 120 beats per minute from 0 s (a sixteenth is 0.125 s). */
inline void useSteady120 (SongModelNonAra& songModel)
{
    TransportSnapshot at120;
    at120.bpm = 120.0;
    at120.numerator = at120.denominator = 4;
    at120.barNumber = 1;
    at120.validFlags = at120.hostFlags = 0x7D;
    songModel.AddTransportSnapshots ({ at120 });
}

/**
    A note editor of 1000 x 792 pixels over a 10-second song (100 pixels per second, one pixel per unit
    while the whole axis shows), with its models. The compact drum rows setting starts on.
*/
struct EditorFixture
{
    static constexpr int width = 1000, height = 792;
    static constexpr double songLength = 10.0;
    static constexpr juce::uint32 trackColour = 0xFF3A7BD5;

    explicit EditorFixture (bool compactDrums = true)
        : compactSetting ((settings.SetValue ("CompactDrumRows", compactDrums), compactDrums))
    {
        pitchModel.AddGroup ("Track", "Track", juce::Colour (trackColour));
        viewModel.setTotalRange (0.0, songLength);
        viewModel.setVisibleRange (0.0, songLength);
        editor.setBounds (0, 0, width, height);
        editor.SetEditingTrack ("Track");
    }

    ~EditorFixture()
    {
        undoManager.clearUndoHistory();
    }

    /** Adds, shows and (when it is the first) activates a note layer of one clip of the track. */
    std::shared_ptr<CorvelNoteLayer> addNoteLayer (const juce::String& clip, std::shared_ptr<NoteEventList> list,
                                                   bool drums = false, double timelineStart = 0.0,
                                                   double timelineEnd = songLength)
    {
        auto layer = std::make_shared<CorvelNoteLayer> ("Track|" + clip + ":midi", trackColour, nullptr, editor,
                                                        songModel, pitchModel, undoManager);
        layer->setTimelineRange (timelineStart, timelineEnd);
        layer->setSourceRange (0.0, timelineEnd - timelineStart);
        layer->setDrumMode (drums);
        layer->setNotes (std::move (list));
        editor.AddLayer (layer);
        editor.ShowLayer (layer->getName());
        return layer;
    }

    /** Runs undo or redo the way the editor does: every note layer replays. */
    void replay (NoteLayer& layer, bool isUndo)
    {
        const NoteLayer::ReplayScope replaying (layer);
        if (isUndo)
            undoManager.undo();
        else
            undoManager.redo();
    }

    std::shared_ptr<CorvelLookAndFeel> lookAndFeel = DefaultLookAndFeel::getShared();
    AppSettings settings;
    bool compactSetting;
    juce::ValueTree tree { IDs::PitchViewer };
    PitchModel pitchModel { tree };
    PlayHeadState playHead;
    ViewModel viewModel;
    SongModelNonAra songModel;
    juce::ApplicationCommandManager commandManager;
    juce::UndoManager undoManager;
    juce::MidiKeyboardState keyboardState;
    NoteEditor editor { playHead, pitchModel, viewModel, songModel, settings, commandManager, undoManager,
                        keyboardState, false };
};
} // namespace noteeditortest
