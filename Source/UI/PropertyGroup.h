#pragma once

#include "UI/CorvelLookAndFeel.h"
#include "UI/MixControls.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

class AppSettings;

/** The rows a page hands to a property group, each already carrying its tooltip. */
struct PropertyListBuilder
{
    void add (juce::PropertyComponent* row, const juce::String& tooltip = {})
    {
        row->setTooltip (tooltip);
        components.add (row);
    }

    juce::Array<juce::PropertyComponent*> components;
};

/** A title bar (laid out only when the group gives it a height). */
class ContentViewHeader final : public juce::Component
{
public:
    explicit ContentViewHeader (const juce::String& titleText = {}) : title (titleText) {}
    void paint (juce::Graphics&) override;

    juce::String title;
};

/** A titled column of property rows; a row with a tooltip gets an information button at its left. */
class PropertyGroupComponent final : public juce::Component
{
public:
    explicit PropertyGroupComponent (const juce::String& name);

    /** Replaces every row (taking ownership) and their information buttons. */
    void setProperties (const PropertyListBuilder& rows);

    /** Lays the rows out for the width of bounds, sets the group's bounds (at least bounds' height) and returns
        the content height. */
    int updateSize (juce::Rectangle<int> bounds);

    void paint (juce::Graphics&) override;

    const juce::OwnedArray<juce::PropertyComponent>& getRows() const noexcept { return properties; }
    const juce::OwnedArray<InfoButton>& getInfoButtons() const noexcept { return infoButtons; }

    static constexpr int rowGap = 10;
    static constexpr int rowX = 40;

private:
    juce::OwnedArray<juce::PropertyComponent> properties;
    juce::OwnedArray<InfoButton> infoButtons;
    ContentViewHeader header;
    juce::AttributedString description;
    juce::TextLayout descriptionLayout;
    int headerSize = 0;
};

/** A section label row: the text in the accent colour, no name at the left. */
class CorvelLabelPropertyComponent final : public juce::PropertyComponent
{
public:
    CorvelLabelPropertyComponent (CorvelLookAndFeel* lookAndFeel, const juce::String& text, juce::Font font,
                                  juce::Justification justification);
    ~CorvelLabelPropertyComponent() override;

    void resized() override;
    void refresh() override {}
    void lookAndFeelChanged() override;

    /** The look and feel of the row: the plug-in's, drawing no row name. */
    struct LabelLookAndFeel final : CorvelLookAndFeel
    {
        void drawPropertyComponentLabel (juce::Graphics&, int, int, juce::PropertyComponent&) override {}
    };

    juce::Label label;

private:
    void applyColours();

    LabelLookAndFeel labelLookAndFeel;
    CorvelLookAndFeel* lookAndFeel;
    bool useColours = true;
};

/** A folder (or file) path row: a text field, a "..." browse button and file drops. */
class FilePathPropertyComponent final : public juce::PropertyComponent,
                                        public juce::FileDragAndDropTarget,
                                        private juce::Value::Listener
{
public:
    FilePathPropertyComponent (juce::Value value, const juce::String& name, bool isDirectory,
                               const juce::String& wildcards = "*", const juce::File& root = {});

    /** Opens a chooser; a chosen existing path (a folder for a folder row) is taken. */
    void browse();
    /** Takes the file (its parent folder when a folder row gets something that is not an existing folder). */
    void setTo (juce::File file);

    void resized() override;
    void paintOverChildren (juce::Graphics&) override;
    void refresh() override {}
    void lookAndFeelChanged() override {}

    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    bool isHighlighted() const noexcept { return highlightForDragAndDrop; }

    juce::Value textValue;
    juce::TextPropertyComponent text;
    juce::TextButton browseButton { "..." };

private:
    void valueChanged (juce::Value&) override {}

    bool isDirectory;
    bool highlightForDragAndDrop = false;
    juce::String wildcards;
    juce::File root;
    std::unique_ptr<juce::FileChooser> chooser;
};

/** "View..." shows the stored capture folder in the system's file manager. */
class ViewCaptureFolderComponent final : public juce::ButtonPropertyComponent
{
public:
    explicit ViewCaptureFolderComponent (AppSettings* settings);

    void buttonClicked() override;
    juce::String getButtonText() const override { return "View..."; }

    /** Shows a folder to the user; the system's file manager unless replaced. */
    std::function<void (const juce::File&)> reveal = [] (const juce::File& f) { f.revealToUser(); };

private:
    AppSettings* settings;
};
