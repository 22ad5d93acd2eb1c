#pragma once

// What the program and an isolated plug-in's child (tevalon-plugin-host) share: the block of
// shared memory that carries each audio block both ways, and the control messages on the
// socket between them. Both sides include this and nothing else of each other.
//
// Nothing here trusts the other side: every size read from the shared memory or a message
// is checked against the limits below before it is used.

#include <atomic>
#include <cstdint>

namespace tevalon::isolation
{
/** Limits of one child's node. A plug-in with more channels or parameters than this cannot
    run in its own process; a longer block goes to the child in pieces. */
inline constexpr int maxChannels = 128;
inline constexpr int chunkFrames = 4096;
inline constexpr int maxParameters = 8192;
inline constexpr int midiBytesEachWay = 64 * 1024;
/** The largest control message either side sends or takes (a plug-in's state fits). */
inline constexpr std::uint32_t maxMessageBytes = 64u * 1024u * 1024u;

/** The child's descriptors: the control socket and the shared memory (a memfd). */
inline constexpr int childControlDescriptor = 3;
inline constexpr int childMemoryDescriptor = 4;

inline constexpr std::uint32_t layoutMagic = 0x54564c32; // "TVL2"

static_assert (std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free,
               "the shared block's atomics must work across processes");

/** One parameter as both sides see it. The program writes hostValue and then bumps hostSerial
    (any thread, the audio thread included); the child applies it before its next block and
    stores the serial it applied. The child writes the plug-in's own value (its editor, a
    program change) into pluginValue and then bumps pluginSerial; the program takes it only
    when the child had applied the program's latest value, so an older echo never wins. */
struct ParameterSlot
{
    std::atomic<float> hostValue;
    std::atomic<std::uint32_t> hostSerial;
    std::atomic<std::uint32_t> appliedHostSerial;
    std::atomic<float> pluginValue;
    std::atomic<std::uint32_t> pluginSerial;
};

/** One block each way. The program fills the request and the input, then stores a new
    requestSerial and wakes the child (a futex on requestSerial); the child processes, fills
    the reply and the output, stores the request's serial in replySerial and wakes the
    program (a futex on replySerial). Audio is processed in place: audio[channel] holds the
    input and then the output of that channel. MIDI events are packed as a 32-bit sample
    position, a 16-bit size and the bytes, one after another. */
struct SharedBlock
{
    std::uint32_t magic;
    std::atomic<std::uint32_t> requestSerial;
    std::atomic<std::uint32_t> replySerial;
    /** Set by the child's processing thread while it sleeps on requestSerial: only then does
        a request need the wake-up call. Between blocks it sleeps, and shortly before the next
        block is due it looks for the request instead. */
    std::atomic<std::uint32_t> childSleeping;
    /** Set by the program while it sleeps on replySerial: only then does the child's reply
        need the wake-up call, which costs the child the time to wake another CPU. */
    std::atomic<std::uint32_t> programWaiting;
    /** Set by the child's fatal-signal handler (with a wake-up on replySerial) as the child
        dies, so that the program sees the crash in the block it happens. */
    std::atomic<std::uint32_t> childFailed;

    struct Request
    {
        std::atomic<std::uint32_t> numSamples, numChannels, midiBytes;
    } request;

    struct Reply
    {
        std::atomic<std::uint32_t> numSamples, numChannels, midiBytes;
    } reply;

    std::atomic<std::uint32_t> numParameters;
    ParameterSlot parameters[maxParameters];

    unsigned char midiIn[midiBytesEachWay];
    unsigned char midiOut[midiBytesEachWay];

    alignas (64) float audio[maxChannels][chunkFrames];
};

/** The bytes of the shared memory: the block, rounded up to whole pages. */
inline constexpr std::size_t sharedBytes = (sizeof (SharedBlock) + 4095) & ~std::size_t{4095};

/** Control messages: a 32-bit length, then a payload that starts with one of these. Requests
    from the program are answered in order, one at a time, by the reply named beside them;
    the child's notes come whenever they happen. */
enum class Message : std::uint8_t
{
    // program -> child
    load = 1,   // description XML, sample rate, block size  -> loaded | failed
    prepare,    // sample rate, block size, non-realtime     -> prepared (latency)
    release,    //                                           -> done
    getState,   //                                           -> state
    setState,   // state bytes                               -> done
    setProgram, // index                                     -> done
    showEditor, // window title                              -> done | failed
    hideEditor, //                                           -> done
    schedule,   // policy, priority of the program's audio thread (no reply)

    // child -> program, replies
    loaded = 64, // what the plug-in is: see IsolatedChild.cpp writeLoaded, read by the program
    failed,      // one line of text
    prepared,    // latency
    done,
    state, // state bytes

    // child -> program, notes
    latencyChanged = 96, // latency
    parameterText,       // index, the text of its current value
    programChanged,      // index
    editorClosed,
};
} // namespace tevalon::isolation
