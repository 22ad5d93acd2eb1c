/* The framework's VST2 host includes the two VST2 header names inside its own namespace.
   They are served here by fst (Debian's fst-dev, GPL-3), with one repair: fst declares
   VstSpeakerArrangement with a flexible array of speakers, while the framework sizes its
   speaker arrangements for eight fixed entries and writes up to the eighth one. With the
   flexible array every arrangement it builds is too small and the heap is corrupted the
   first time a plug-in is asked for its channel layout. */
#pragma once

#define FST2VST 1
/* fst marks the names it has not confirmed as deprecated, which floods the framework's build
   with warnings about names it uses as intended. */
#define FST_DONT_DEPRECATE_UNKNOWN 1
/* fst's own declaration is moved out of the way under another name... */
#define VstSpeakerArrangement tevalon_fst_VariableSpeakerArrangement
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement

/* ...and the name gets the layout that the framework expects. */
typedef struct tevalon_VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
} VstSpeakerArrangement;
