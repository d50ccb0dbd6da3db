/*
 * Stacks property rows in a titled column and supplies the label, path and folder rows that go
 * into it. A caller collects rows in a PropertyListBuilder and hands them to setProperties, which
 * takes ownership; updateSize then gives rows and information buttons their bounds, so it has to
 * follow each setProperties. The same call builds the text layout that paint draws. Path rows
 * write through a shared juce::Value, which is how typed, browsed and dropped paths reach its
 * holder.
 */
#include "UI/PropertyGroup.h"
#include "Core/AppSettings.h"
#include "UI/KeyboardFocus.h"
#include "UI/StyleNames.h"
#include "UI/ToolbarItems.h"

namespace
{
using LAF = CorvelLookAndFeel;

/** Rows whose children are re-centred at the row's preferred height. */
bool hasSingleLineChildren (juce::PropertyComponent& row)
{
    // A multi-line text row is left out, because its editor is meant to fill the whole row height.
    if (auto* text = dynamic_cast<juce::TextPropertyComponent*> (&row))
        return ! text->isTextEditorMultiLine();
    return dynamic_cast<juce::ChoicePropertyComponent*> (&row) != nullptr
           || dynamic_cast<juce::ButtonPropertyComponent*> (&row) != nullptr
           || dynamic_cast<juce::BooleanPropertyComponent*> (&row) != nullptr;
}
} // namespace

//==============================================================================
void ContentViewHeader::paint (juce::Graphics& g)
{
    g.fillAll (dimToFiveSevenths (findColour (LAF::accentColourId)));
    g.setColour (findColour (LAF::textOnAccentColourId));
    g.setFont (18.0f);
    g.drawFittedText (title, getLocalBounds().reduced (20, 0), juce::Justification::centredLeft, 1);
}

//==============================================================================
PropertyGroupComponent::PropertyGroupComponent (const juce::String& name) : juce::Component (name)
{
    addAndMakeVisible (header);
    description.append (name, juce::Font (18.0f), getLookAndFeel().findColour (LAF::primaryTextColourId));
    description.setLineSpacing (5.0f);
    description.setJustification (juce::Justification::centredLeft);
}

void PropertyGroupComponent::setProperties (const PropertyListBuilder& rows)
{
    removeAllChildren();
    // Buttons go before rows, because attachedComponent is a plain pointer to a row and must not
    // outlive it.
    infoButtons.clear();
    properties.clear();

    for (auto* row : rows.components)
    {
        // Ownership passes here, so the same builder must not be handed over twice.
        properties.add (row);
        addAndMakeVisible (row);
        if (row->getTooltip().isNotEmpty())
        {
            auto* info = infoButtons.add (new InfoButton (row->getTooltip()));
            info->attachedComponent = row;
            addAndMakeVisible (info);
        }
    }
    resized();
}

int PropertyGroupComponent::updateSize (juce::Rectangle<int> bounds)
{
    const int width = bounds.getWidth();
    int y = 10;
    if (headerSize != 0)
    {
        header.setBounds (0, 0, width, headerSize);
        y = header.getBottom() + 10;
    }

    descriptionLayout.createLayout (description, (float) (width - 40));
    if ((int) descriptionLayout.getHeight() > 0)
        y += (int) descriptionLayout.getHeight() + 10;

    // Made for each layout: a font kept for the process keeps the typeface of whichever look and feel was the
    // default when it was first measured.
    const juce::Font nameFont (14.0f, juce::Font::bold);
    for (auto* row : properties)
    {
        const int halfWidth = row->getWidth() / 2;
        const int lineWidth = juce::jmin (halfWidth, 200);
        const int nameWidth = (int) std::ceil (nameFont.getStringWidthFloat (row->getName()));
        // Each full lineWidth in the name adds a line: a row 340 px wide has lineWidth min (170,
        // 200) = 170, so a 200 px name gives 1 extra line and a preferred height of 25 becomes 50.
        // A row not laid out yet has width 0; it gets one line and skips the division.
        const int extraLines = lineWidth > 0 ? nameWidth / lineWidth : 0;
        const int height = (extraLines + 1) * row->getPreferredHeight();

        InfoButton* attached = nullptr;
        for (auto* info : infoButtons)
            if (info->attachedComponent == row)
                attached = info;
        if (attached != nullptr)
        {
            attached->setSize (16, 16);
            attached->setCentrePosition (16, y + height / 2);
        }

        // A new size makes the row place its own children, so the re-centring below has to come
        // afterwards.
        row->setBounds (rowX, y, width - 50, height);

        if (hasSingleLineChildren (*row))
            for (int i = row->getNumChildComponents(); --i >= 0;)
            {
                auto* child = row->getChildComponent (i);
                const int preferred = row->getPreferredHeight();
                // With a preferred height of 25, a child at y = 1 and 47 high moves to 1 + 22 / 2
                // = 12 and becomes 25 high. Repeating this changes nothing, as the difference is
                // then 0.
                child->setBounds (child->getX(), child->getY() + (child->getHeight() - preferred) / 2,
                                  child->getWidth(), preferred);
            }

        y += height + rowGap;
    }

    // The bounds may be taller than the content: when y ends at 300 and bounds is 400 high, the
    // group becomes 400 high but 300 is returned.
    setBounds (bounds.getX(), bounds.getY(), width, juce::jmax (y, bounds.getHeight()));
    return y;
}

void PropertyGroupComponent::paint (juce::Graphics& g)
{
    g.fillAll (findColour (LAF::controlBackgroundColourId));
    descriptionLayout.draw (g, juce::Rectangle<float> (20.0f, (float) headerSize + 10.0f,
                                                       (float) juce::jmax (getWidth() - 40, 0),
                                                       juce::jmax (descriptionLayout.getHeight(), 0.0f)));
}

//==============================================================================
CorvelLabelPropertyComponent::CorvelLabelPropertyComponent (CorvelLookAndFeel* laf, const juce::String& text,
                                                            juce::Font font, juce::Justification justification)
    : juce::PropertyComponent (text, 25), lookAndFeel (laf)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setJustificationType (justification);
    addAndMakeVisible (label);
    // From here the row looks its colours up in labelLookAndFeel, not in the shared look and feel,
    // which is why applyColours copies them across.
    setLookAndFeel (&labelLookAndFeel);
    applyColours();
}

CorvelLabelPropertyComponent::~CorvelLabelPropertyComponent()
{
    // Detached first, because labelLookAndFeel is a member and is destroyed before the Component
    // base class.
    setLookAndFeel (nullptr);
}

void CorvelLabelPropertyComponent::applyColours()
{
    if (! useColours || lookAndFeel == nullptr)
        return;
    const auto accent = lookAndFeel->findColour (LAF::accentColourId);
    label.setColour (juce::Label::textColourId, accent);
    labelLookAndFeel.setColour (juce::PropertyComponent::backgroundColourId,
                                lookAndFeel->findColour (LAF::panelBackgroundColourId));
    labelLookAndFeel.setColour (juce::PropertyComponent::labelTextColourId, accent);
}

void CorvelLabelPropertyComponent::lookAndFeelChanged()
{
    juce::PropertyComponent::lookAndFeelChanged();
    applyColours();
}

void CorvelLabelPropertyComponent::resized()
{
    label.setBounds (getLocalBounds());
}

//==============================================================================
FilePathPropertyComponent::FilePathPropertyComponent (juce::Value value, const juce::String& name, bool directory,
                                                      const juce::String& wildcardPattern, const juce::File& rootFolder)
    : juce::PropertyComponent (name, 25),
      text (value, name, 1024, false, true),
      isDirectory (directory),
      wildcards (wildcardPattern),
      root (rootFolder)
{
    textValue.referTo (value);
    textValue.addListener (this);
    // The text field would otherwise accept the drop itself; refusing it lets the drag reach this
    // row.
    text.setInterestedInFileDrag (false);
    browseButton.setName (StyleNames::textButton);
    browseButton.onClick = [this] { browse(); };
    addAndMakeVisible (text);
    addAndMakeVisible (browseButton);
}

void FilePathPropertyComponent::resized()
{
    auto area = getLocalBounds();
    browseButton.setBounds (area.removeFromRight (juce::jmin (area.getWidth(), 20)));
    area.removeFromRight (juce::jmin (area.getWidth(), 5));
    text.setBounds (area);
}

void FilePathPropertyComponent::paintOverChildren (juce::Graphics& g)
{
    if (! highlightForDragAndDrop)
        return;
    g.setColour (findColour (LAF::accentColourId).withAlpha ((juce::uint8) 128));
    // The content position is relative to the inner text row, so its offset within this row is
    // added.
    g.fillRect (getLookAndFeel().getPropertyComponentContentPosition (text) + text.getPosition());
}

void FilePathPropertyComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    highlightForDragAndDrop = true;
    repaint();
}

void FilePathPropertyComponent::fileDragExit (const juce::StringArray&)
{
    highlightForDragAndDrop = false;
    repaint();
}

void FilePathPropertyComponent::filesDropped (const juce::StringArray& files, int, int)
{
    if (! files.isEmpty())
        setTo (juce::File (files[0]));
    // A drop need not be followed by fileDragExit, so the highlight ends here too.
    highlightForDragAndDrop = false;
    repaint();
}

void FilePathPropertyComponent::setTo (juce::File file)
{
    // A folder row given /a/b.wav takes /a, and so does one given /a/new when that folder does not
    // exist.
    if (isDirectory && ! file.isDirectory())
        file = file.getParentDirectory();
    const auto path = root == juce::File() ? file.getFullPathName() : file.getRelativePathFrom (root);
    text.setText (path);
}

void FilePathPropertyComponent::browse()
{
    const auto current = text.getText();
    const auto start = current.isNotEmpty() ? root.getChildFile (current) : juce::File();
    // Kept as a member because the chooser has to stay alive until its asynchronous callback.
    chooser = std::make_unique<juce::FileChooser> ("Select directory", start, wildcards, true);

    const int chooserFlags = juce::FileBrowserComponent::openMode
                             | (isDirectory ? juce::FileBrowserComponent::canSelectDirectories
                                            : juce::FileBrowserComponent::canSelectFiles);
    juce::Component::SafePointer<FilePathPropertyComponent> safe (this);
    chooser->launchAsync (chooserFlags, [safe] (const juce::FileChooser& fc)
    {
        if (safe == nullptr)
            return;
        KeyboardFocus::giveBack (&safe->text);
        const auto result = fc.getResult();
        // Cancelling gives an empty path, which leaves the text as it was; so does a path that
        // does not exist or a plain file in a folder row.
        if (result.getFullPathName().isNotEmpty() && result.exists() && (! safe->isDirectory || result.isDirectory()))
            safe->setTo (result);
        // Released after the chooser has finished calling back.
        juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->chooser.reset(); });
    });
}

//==============================================================================
ViewCaptureFolderComponent::ViewCaptureFolderComponent (AppSettings* s)
    : juce::ButtonPropertyComponent (juce::translate ("Cache folder"), true), settings (s)
{
    // Sets the button's text through the virtual getButtonText(), which the base constructor
    // cannot reach.
    refresh();
}

void ViewCaptureFolderComponent::buttonClicked()
{
    if (settings == nullptr)
        return;
    const auto folder = settings->GetCaptureFolder();
    // An empty reveal would throw when called, so it is tested as well.
    if (folder.getFullPathName().isNotEmpty() && folder.exists() && reveal)
        reveal (folder);
}
