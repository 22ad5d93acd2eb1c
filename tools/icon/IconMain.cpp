// tevalon-icon: draws the program's icon (the tray icon's picture) as PNG files for the
// desktop's icon theme, at build time: tevalon-icon FOLDER NAME SIZE...
// writes FOLDER/<SIZE>x<SIZE>/apps/NAME.png for each size.
#include "app/TrayIcon.h"

#include <cstdio>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    if (! file.getParentDirectory().createDirectory())
        return false;
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 4)
    {
        std::fputs ("usage: tevalon-icon FOLDER NAME SIZE...\n", stderr);
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::String name (argv[2]);
    for (int i = 3; i < argc; ++i)
    {
        const int size = juce::String (argv[i]).getIntValue();
        const auto sizeFolder = juce::String (size) + "x" + juce::String (size);
        const auto file = folder.getChildFile (sizeFolder).getChildFile ("apps").getChildFile (name + ".png");
        if (size <= 0 || ! writePng (tevalon::MySystemTrayIconComponent::makeIconImage (size), file))
        {
            std::fprintf (stderr, "tevalon-icon: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
