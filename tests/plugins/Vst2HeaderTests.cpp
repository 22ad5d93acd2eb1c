// The VST2 header names as the framework's VST2 host sees them: inside a namespace of its
// own, found first on the include path.
#include <gtest/gtest.h>

namespace hostView
{
struct AEffect;
#include <pluginterfaces/vst2.x/aeffect.h>
#include <pluginterfaces/vst2.x/aeffectx.h>
} // namespace hostView

namespace tevalon::test
{
TEST (Vst2Headers, SpeakerArrangementHoldsTheEightSpeakersTheHostWrites)
{
    // The host allocates sizeof (VstSpeakerArrangement) for up to eight channels and fills
    // that many speakers; fst's own flexible array would leave no room for any of them.
    using Arrangement = hostView::VstSpeakerArrangement;
    EXPECT_GE (sizeof (Arrangement), offsetof (Arrangement, speakers) + 8 * sizeof (hostView::VstSpeakerProperties));
    EXPECT_EQ (sizeof (Arrangement::speakers) / sizeof (hostView::VstSpeakerProperties), 8u);
}
} // namespace tevalon::test
