/*
 * Joins two JUCE strings to show that GoogleTest and JUCE link and run.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

TEST (Smoke, JuceLinks) { EXPECT_EQ (juce::String ("a") + "b", "ab"); }
