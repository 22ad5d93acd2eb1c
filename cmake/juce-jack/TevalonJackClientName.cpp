#include "TevalonJackClientName.h"

#include <cstring>

namespace
{
constexpr const char* programName = "Tevalon";
// JACK's own limit for a client name is larger; names here are "Tevalon 1" and the like.
char clientName[64] = "Tevalon";
} // namespace

extern "C" const char* tevalon_jack_client_name (void)
{
    return clientName;
}

extern "C" void tevalon_set_jack_client_name (const char* name)
{
    const char* chosen = (name != nullptr && *name != '\0') ? name : programName;
    std::strncpy (clientName, chosen, sizeof (clientName) - 1);
    clientName[sizeof (clientName) - 1] = '\0';
}
