#include "SettingsLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tevalon
{
juce::File SettingsLock::lockFileFor (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");
}

std::unique_ptr<SettingsLock> SettingsLock::take (const juce::File& settingsFile, Kind kind)
{
    const auto lockFile = lockFileFor (settingsFile);
    lockFile.getParentDirectory().createDirectory();
    // Close-on-exec: a child process (the plug-in scanner) that outlived the program would
    // otherwise hold the lock on after it.
    const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unique_ptr<SettingsLock> (new SettingsLock (-1));
    // flock(): the system lets go when the descriptor closes, so a killed program leaves no
    // stale lock behind; the file itself stays, since removing it would race with another
    // program that opened it meanwhile.
    const int operation = (kind == Kind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock (fd, operation) != 0)
    {
        ::close (fd);
        return nullptr;
    }
    return std::unique_ptr<SettingsLock> (new SettingsLock (fd));
}

SettingsLock::~SettingsLock()
{
    if (fd >= 0)
        ::close (fd);
}
} // namespace tevalon
