#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The content of the About dialog: logo, version line with the build date and two notice lines. */
class AboutWindow final : public juce::Component
{
public:
    AboutWindow();
    ~AboutWindow() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** "Version <v>    Build date: <d> <Mon> <yyyy>" for a build made at buildTime (local time). */
    static juce::String versionText (juce::Time buildTime);

    /** The product logo, drawn in code: 455 x 226 pixels. */
    static juce::Image createLogo();

    static constexpr int logoWidth = 455;
    static constexpr int logoHeight = 226;

    /** Called by the destructor, before the children go. */
    std::function<void()> onClose;

    juce::ImageComponent logo;
    juce::Label versionLabel { "version" };
    juce::Label noticeLabels[2];

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutWindow)
};
