#include "ChildProcesses.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace tevalon::test
{
namespace
{
/** The numbered entries of a /proc folder (processes, or a process's threads). Entries come
    and go while they are read: an unreadable one is passed over. */
std::vector<std::filesystem::path> numberedEntries (const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator (folder, error))
    {
        const auto name = entry.path().filename().string();
        if (! name.empty() && name.find_first_not_of ("0123456789") == std::string::npos)
            entries.push_back (entry.path());
    }
    return entries;
}

/** The fields of a stat file after the name: [0] is the state, field N of proc(5) is [N - 3].
    The name may hold spaces, so they count from its closing parenthesis. */
std::vector<std::string> statFields (const std::filesystem::path& entry)
{
    std::ifstream file (entry / "stat");
    const std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    const auto nameEnd = text.rfind (')');
    if (nameEnd == std::string::npos)
        return fields;
    std::istringstream rest (text.substr (nameEnd + 1));
    for (std::string field; rest >> field;)
        fields.push_back (field);
    return fields;
}

bool isRunningChild (const std::vector<std::string>& fields)
{
    return fields.size() > 1 && fields[0] != "Z" && std::stoi (fields[1]) == (int) ::getpid();
}
} // namespace

std::vector<pid_t> runningChildren()
{
    std::vector<pid_t> children;
    for (const auto& entry : numberedEntries ("/proc"))
        if (isRunningChild (statFields (entry)))
            children.push_back ((pid_t) std::stoi (entry.filename().string()));
    return children;
}

std::vector<int> childThreadPolicies()
{
    std::vector<int> policies;
    for (const auto child : runningChildren())
        for (const auto& task : numberedEntries ("/proc/" + std::to_string (child) + "/task"))
            if (const auto fields = statFields (task); fields.size() > 38)
                policies.push_back (std::stoi (fields[38]));
    return policies;
}

int processesRunning (const std::string& programPath)
{
    int count = 0;
    for (const auto& entry : numberedEntries ("/proc"))
    {
        std::error_code unreadable;
        const auto exe = std::filesystem::read_symlink (entry / "exe", unreadable);
        if (! unreadable && exe == programPath)
            ++count;
    }
    return count;
}
} // namespace tevalon::test
