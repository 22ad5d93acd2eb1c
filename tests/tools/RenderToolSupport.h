// What the render tool's end-to-end tests share: running the built binary, WAV files in and
// out, graphs built through the program's document, and a scratch folder.
#pragma once

#include "documents/FilterGraph.h"
#include "documents/FourGraphDocument.h"
#include "documents/InternalPluginFormat.h"
#include "documents/OfflineRenderer.h"
#include "documents/PluginFormats.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

#ifndef TEVALON_RENDER_BINARY
#error "TEVALON_RENDER_BINARY must name the built tevalon-render"
#endif

namespace tevalon::test
{
struct ToolRun
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs a command line that starts the tool (directly or through a shell). */
inline ToolRun runToolCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    ToolRun run;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "could not start " << TEVALON_RENDER_BINARY;
        return run;
    }
    run.output = process.readAllProcessOutput();
    EXPECT_TRUE (process.waitForProcessToFinish (60000));
    run.exitCode = (int) process.getExitCode();
    return run;
}

inline ToolRun runTool (const juce::StringArray& arguments)
{
    juce::StringArray command{TEVALON_RENDER_BINARY};
    command.addArray (arguments);
    return runToolCommand (command);
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
};

/** A test signal: a different ramp-like pattern per channel, exact in float. */
inline juce::AudioBuffer<float> testSignal (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, (float) ((i * 37 + c * 11) % 200 - 100) / 128.0f);
    return buffer;
}

inline void writeWav (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

inline Audio readWav (const juce::File& file)
{
    Audio audio;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
    {
        ADD_FAILURE() << "not a WAV file: " << file.getFullPathName();
        return audio;
    }
    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

/** Largest difference between out and gain x in over in's frames; out may be longer. */
inline float maxDifference (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, float gain)
{
    float worst = 0.0f;
    for (int c = 0; c < in.getNumChannels(); ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (out.getSample (c, i) - gain * in.getSample (c, i)));
    return worst;
}

/** A graph document on the program's formats; edits run on a stereo-configured graph. */
struct GraphBuilder
{
    GraphBuilder()
    {
        addPluginFormats (formats);
        document = std::make_unique<FilterGraph> (formats);
        document->onCreationFailure = [] (const juce::String& error) { ADD_FAILURE() << error.toStdString(); };
        document->processor().setPlayConfigDetails (2, 2, 48000.0, 512);
        document->processor().prepareToPlay (48000.0, 512);
    }

    /** Input channel c to output channel c of the given output node, for two channels. */
    void connectStereo (NodeId output, float volume = 1.0f)
    {
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE (document->connect ({{1, c}, {output, c}, volume}));
    }

    NodeId addOutputNode()
    {
        document->insertPlugin (InternalPluginFormat().audioOutputType, {0.7, 0.9});
        return document->engine().getLastNodeId();
    }

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<FilterGraph> document;
};

struct TempFolder
{
    TempFolder() : folder (juce::File::createTempFile ("tevalon-render-test")) { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

    /** Every file in the folder, hidden ones too (a temporary left behind would show). */
    juce::StringArray fileNames() const
    {
        juce::StringArray names;
        for (auto& f :
             folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            names.add (f.getFileName());
        for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.addIfNotAlreadyThere (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::File folder;
};

inline juce::File saveGraph (GraphBuilder& builder, const juce::File& file)
{
    EXPECT_TRUE (builder.document->saveDocument (file).wasOk());
    return file;
}

inline juce::File identityGraph (const TempFolder& temp, float volume = 1.0f)
{
    GraphBuilder builder;
    builder.connectStereo (2, volume);
    return saveGraph (builder, temp.file ("graph.filtergraph"));
}
} // namespace tevalon::test
