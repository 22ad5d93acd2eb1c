/* Forced into the framework's device module only, after TevalonJackClientName.h: the module
   loads every JACK function through dlsym on its libjack handle, and this hands it ours for
   the few we take part in (see TevalonJackMidi.h). The module's only other dlsym users are
   Android's (oboe), which Linux does not compile. Plain C: it is read before any framework
   header. */
#pragma once

#include <dlfcn.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /** The real dlsym, except that libjack's jack_client_open and jack_client_close come back
        as ours, which call the real ones. */
    void* tevalon_jack_dlsym (void* handle, const char* name);

#ifdef __cplusplus
}
#endif

#define dlsym tevalon_jack_dlsym
