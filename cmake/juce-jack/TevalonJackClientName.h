/* The name the framework's JACK device opens its client under. The framework takes one name for
   every JACK client of the program (its JUCE_JACK_CLIENT_NAME); this header is forced into its
   device module, with the macro naming tevalon_jack_client_name(), so that each stream's device
   can open under a name of its own. Plain C: it is read before any framework header. */
#pragma once

#ifdef __cplusplus
extern "C"
{
#endif

    /** The name for the next JACK client the framework opens; "Tevalon" unless set. */
    const char* tevalon_jack_client_name (void);

    /** Sets that name (copied, at most 63 bytes); null or empty goes back to "Tevalon". Message
        thread only, as the framework opens and scans JACK devices there. */
    void tevalon_set_jack_client_name (const char* name);

#ifdef __cplusplus
}
#endif
