#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace tevalon
{
/** The tray icon that stands for the hidden main window; a press on it brings the window
    back. The icon appears with its first image and stays until the icon is destroyed. */
class MySystemTrayIconComponent : public juce::SystemTrayIconComponent
{
public:
    static constexpr int iconSize = 20;
    static constexpr juce::uint32 iconBackground = 0xff0000ff;
    static constexpr juce::uint32 iconTextColour = 0xffffffff;
    static constexpr const char* iconText = "TN";

    explicit MySystemTrayIconComponent (juce::Component& windowToShow);

    /** Puts a fresh icon image in place (the first call makes the icon appear). */
    void showIcon();

    /** The icon's picture: "TN" in white on blue, `size` pixels square (the installed
        program's desktop icons are drawn by this too). */
    static juce::Image makeIconImage (int size = iconSize);

    void mouseDown (const juce::MouseEvent&) override;

private:
    juce::Component& ownerWindow;

    JUCE_DECLARE_NON_COPYABLE (MySystemTrayIconComponent)
};
} // namespace tevalon
