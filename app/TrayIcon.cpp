#include "TrayIcon.h"

namespace tevalon
{
MySystemTrayIconComponent::MySystemTrayIconComponent (juce::Component& windowToShow) : ownerWindow (windowToShow) {}

juce::Image MySystemTrayIconComponent::makeIconImage (int size)
{
    constexpr float fontHeightAtIconSize = 15.0f;
    juce::Image image (juce::Image::RGB, size, size, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (iconBackground));
    g.setColour (juce::Colour (iconTextColour));
    g.setFont (fontHeightAtIconSize * (float) size / (float) iconSize);
    g.drawFittedText (iconText, image.getBounds(), juce::Justification::centred, 1);
    return image;
}

void MySystemTrayIconComponent::showIcon()
{
    // A window of no size is not taken in by every tray host; the host gives it its own size.
    if (getWidth() == 0 || getHeight() == 0)
        setSize (iconSize, iconSize);

    const juce::Image blankTemplate (juce::Image::RGB, iconSize, iconSize, true);
    setIconImage (makeIconImage(), blankTemplate);
}

void MySystemTrayIconComponent::mouseDown (const juce::MouseEvent&)
{
    // Only shown: the window is neither raised nor focused, and no menu opens.
    ownerWindow.setVisible (true);
}
} // namespace tevalon
