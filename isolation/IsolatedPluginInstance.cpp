/*
 * Runs an audio plug-in in a child process and presents it to the host as an ordinary JUCE plug-in
 * instance. Slow work such as loading, state, programs and preparing goes as request and answer
 * over the link, while audio, MIDI and parameter values go through shared memory, where a pair of
 * serial numbers marks each request and its reply. The atomic `serving` gates both paths: it is
 * true only while a link exists and its child has not failed. A failure clears it from any thread,
 * the watcher then kills the child, and `restart()` sets it again once a new child is ready.
 */
#include "IsolatedPluginInstance.h"

#include "IsolatedChildLink.h"
#include "IsolationProtocol.h"
#include "PluginShape.h"
#include "ProgramFiles.h"
#include "SharedMemory.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <pthread.h>

namespace tevalon
{
using namespace isolation;

namespace
{
// Used for preparing as well as loading, since both may make the plug-in do long set-up work.
constexpr int loadTimeoutMs = 30000;
// A healthy child answers within milliseconds; a hung one must not hold the window long.
constexpr int requestTimeoutMs = 2000;
// Bounds the error text accepted from a child that could not load the plug-in.
constexpr int maxTextBytes = 4096;
/** A child that has sent no reply for this long is not responding. */
constexpr double notRespondingSeconds = 2.0;
/** How long the audio thread looks for a reply before it sleeps on it, at most (a quarter of
    the period, when that is shorter). */
constexpr std::int64_t longestSpinNs = 200'000;
/** Offline, a block may take as long as it takes, up to this. */
constexpr std::int64_t offlineBlockTimeoutNs = 10'000'000'000;
// Tells the CPU that this is a spin loop, which eases the load on a sibling hardware thread. On
// other architectures it does nothing and the loop still works.
inline void pauseWhileSpinning() noexcept
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace

//==============================================================================
/** The plug-in the node asked for, and what its child said it is. */
struct IsolatedPluginInstance::Loaded : PluginShape
{
    juce::PluginDescription description;
    juce::File executable;
    // This and the block size below stand when `create()` is given zero or a negative value.
    double sampleRate = 44100.0;
    int blockSize = 512;

    // Replaces only the `PluginShape` part, so the description, executable, rate and block size
    // set beforehand survive. When the payload cannot be read nothing is changed and the result is
    // false.
    bool read (const juce::MemoryBlock& payload)
    {
        auto shape = PluginShape::read (payload);
        if (shape.has_value())
            static_cast<PluginShape&> (*this) = std::move (*shape);
        return shape.has_value();
    }

    /** The buses, every one on (as the child laid the plug-in out). */
    BusesProperties busesProperties() const
    {
        BusesProperties properties;
        for (auto& b : inputs)
            properties.addBus (true, b.name, b.layout, true);
        for (auto& b : outputs)
            properties.addBus (false, b.name, b.layout, true);
        return properties;
    }
};

//==============================================================================
/** A parameter of the plug-in as the program sees it: its value lives here and in the shared
    block, so that setting it (from any thread, the audio thread's MIDI learn included) is two
    atomic stores; the child applies it before its next block. */
class IsolatedPluginInstance::MirroredParameter final : public juce::HostedAudioProcessorParameter
{
public:
    MirroredParameter (int i, const PluginShape::Parameter& p, ParameterSlot& s)
        : index (i), info (p), slot (s), value (p.value), currentText (p.text)
    {
    }

    float getValue() const override { return value.load (std::memory_order_relaxed); }

    // The value is stored before the serial is raised with release order, so whoever reads the new
    // serial with acquire order also sees this value or a later one. Raising the serial also makes
    // `takeParameterValuesFromChild()` ignore the child's value until the child has caught up.
    void setValue (float newValue) override
    {
        value.store (newValue, std::memory_order_relaxed);
        slot.hostValue.store (newValue, std::memory_order_relaxed);
        slot.hostSerial.fetch_add (1, std::memory_order_release);
    }

    /** The plug-in's own value, as the child reports it (watcher thread). */
    void takeValueFromChild (float fromChild)
    {
        // NaN differs even from itself, so letting it through would notify the listeners on every
        // turn of the watcher.
        if (! std::isfinite (fromChild))
            return;
        fromChild = juce::jlimit (0.0f, 1.0f, fromChild);
        // The exchange makes listeners hear of real changes only, though the watcher calls this
        // again and again with the same value. The slot is left alone, so a value from the child
        // is not sent back to it as a new setting.
        if (value.exchange (fromChild) != fromChild)
            sendValueChangedMessageToListeners (fromChild);
    }

    void takeTextFromChild (const juce::String& text)
    {
        const juce::SpinLock::ScopedLockType lock (textLock);
        currentText = text;
    }

    float getDefaultValue() const override { return info.defaultValue; }
    juce::String getName (int maximumLength) const override { return info.name.substring (0, maximumLength); }
    juce::String getLabel() const override { return info.label; }
    int getNumSteps() const override
    {
        return info.numSteps > 0 ? info.numSteps : juce::AudioProcessor::getDefaultNumParameterSteps();
    }
    bool isDiscrete() const override { return info.discrete; }
    bool isBoolean() const override { return info.boolean; }
    bool isAutomatable() const override { return info.automatable; }
    juce::StringArray getAllValueStrings() const override { return info.valueStrings; }
    // The ID is the position in the child's list, so it stays meaningful only while the plug-in
    // reports its parameters in the same order.
    juce::String getParameterID() const override { return juce::String (index); }

    // Tries three sources in turn: the list of choices, the child's own text, then a plain number.
    // The child's text describes the current value only, so any other value, say 0.5, is shown as
    // "0.500".
    juce::String getText (float normalised, int maximumLength) const override
    {
        if (info.valueStrings.size() > 1)
        {
            // With five choices, 0.5 gives 0.5 * 4 = 2, the third string. The clamp below keeps a
            // value outside 0 to 1 within the list.
            const int choice = juce::roundToInt (normalised * (float) (info.valueStrings.size() - 1));
            return info.valueStrings[juce::jlimit (0, info.valueStrings.size() - 1, choice)].substring (0,
                                                                                                        maximumLength);
        }
        if (normalised == getValue())
        {
            const juce::SpinLock::ScopedLockType lock (textLock);
            return currentText.substring (0, maximumLength);
        }
        return juce::String (normalised, 3).substring (0, maximumLength);
    }

    // The inverse of `getText()`: the third of five choices gives 2 / 4 = 0.5. Needing more than
    // one choice avoids a division by zero. Text that is no choice is read as a number and
    // clamped, so text without a number gives 0.
    float getValueForText (const juce::String& text) const override
    {
        const int choice = info.valueStrings.indexOf (text);
        if (choice >= 0 && info.valueStrings.size() > 1)
            return (float) choice / (float) (info.valueStrings.size() - 1);
        return juce::jlimit (0.0f, 1.0f, text.getFloatValue());
    }

    const int index;

private:
    const PluginShape::Parameter info;
    ParameterSlot& slot;
    std::atomic<float> value;
    juce::SpinLock textLock;
    juce::String currentText;
};

//==============================================================================
juce::File defaultPluginHostExecutable()
{
    return findHelperProgram (runningExecutableFile(), pluginHostExecutableName);
}

// Starts the process and has it load the plug-in, blocking until it answers or the time is up. On
// failure the result is null, `errorText` says why, and the local link is destroyed on return. An
// answer of any kind but `failed` is handed back in `loadedReply`; the caller must still check it
// with `Loaded::read()`.
std::unique_ptr<IsolatedChildLink> IsolatedPluginInstance::startChild (const Loaded& wanted, const SharedMemory& memory,
                                                                       IsolatedChildLink::Events& events,
                                                                       juce::MemoryBlock& loadedReply,
                                                                       juce::String& errorText)
{
    auto link = std::make_unique<IsolatedChildLink>();
    if (! link->start (wanted.executable, memory.descriptor(), events, errorText))
        return {};

    const auto descriptionXml = wanted.description.createXml()->toString (juce::XmlElement::TextFormat().singleLine());
    const auto answer = link->request (MessageWriter (Message::load)
                                           .text (descriptionXml)
                                           .f64 (wanted.sampleRate)
                                           .u32 ((std::uint32_t) wanted.blockSize)
                                           .payload(),
                                       loadTimeoutMs);
    if (! answer.has_value())
    {
        // Both cases arrive as a missing answer; only the state of the channel tells a child that
        // ended from one that is still busy.
        errorText = link->isClosed() ? "the plug-in host ended while it loaded the plug-in"
                                     : "the plug-in host did not load the plug-in in time";
        return {};
    }
    MessageReader reader (*answer);
    if (reader.kind() == Message::failed)
    {
        errorText = reader.text (maxTextBytes);
        if (errorText.isEmpty())
            errorText = "the plug-in could not be created";
        return {};
    }
    loadedReply = *answer;
    return link;
}

namespace
{
/** What the watcher talks to until the instance exists: the instance has no parameters
    before the child said what they are. */
IsolatedChildLink::Events& eventsBeforeTheInstance()
{
    struct Nothing final : IsolatedChildLink::Events
    {
        void noteFromChild (const juce::MemoryBlock&) override {}
        void channelClosed() override {}
        void watcherTurn (IsolatedChildLink&) override {}
    };
    // Static, so that it outlives every link that still points to it. Notes sent during loading
    // are dropped here.
    static Nothing nothing;
    return nothing;
}
} // namespace

std::unique_ptr<IsolatedPluginInstance> IsolatedPluginInstance::create (const juce::PluginDescription& description,
                                                                        double sampleRate, int blockSize,
                                                                        juce::String& errorText,
                                                                        const juce::File& childExecutable)
{
    // The memory comes first because its descriptor is handed to the child at start.
    auto memory = SharedMemory::create();
    if (! memory.isValid())
    {
        errorText = "the system refused shared memory for the plug-in host";
        return {};
    }

    auto wanted = std::make_unique<Loaded>();
    wanted->description = description;
    wanted->executable = childExecutable == juce::File() ? defaultPluginHostExecutable() : childExecutable;
    if (sampleRate > 0)
        wanted->sampleRate = sampleRate;
    if (blockSize > 0)
        wanted->blockSize = blockSize;

    juce::MemoryBlock reply;
    auto link = startChild (*wanted, memory, eventsBeforeTheInstance(), reply, errorText);
    if (link == nullptr)
        return {};
    // The buses and parameters of the instance are built from this reply, so no instance is made
    // before it has been read in full.
    if (! wanted->read (reply))
    {
        errorText = "the plug-in host answered with what is no plug-in";
        return {};
    }
    return std::unique_ptr<IsolatedPluginInstance> (
        new IsolatedPluginInstance (std::move (wanted), std::move (memory), std::move (link)));
}

// The base class is initialised before the members, so `l` can still be read for the buses before
// it is moved into `loaded`. The parameters keep references into the shared block, which is why
// they are made from the `memory` member, once it holds the mapping for good.
IsolatedPluginInstance::IsolatedPluginInstance (std::unique_ptr<Loaded> l, SharedMemory m,
                                                std::unique_ptr<IsolatedChildLink> childLink)
    : juce::AudioPluginInstance (l->busesProperties()),
      loaded (std::move (l)),
      memory (std::move (m)),
      link (std::move (childLink))
{
    auto& block = memory.get();
    for (int i = 0; i < (int) loaded->parameters.size(); ++i)
    {
        auto parameter = std::make_unique<MirroredParameter> (i, loaded->parameters[(size_t) i], block.parameters[i]);
        // `mirrored` only points to the parameters; the processor owns them from the next line on.
        // Its order matches the shared slots, so one index serves both.
        mirrored.add (parameter.get());
        addHostedParameter (std::move (parameter));
    }
    currentProgram.store (loaded->currentProgram);
    setLatencySamples (loaded->latency);
    // Room for MIDI is set aside here because `takeReply()` fills these on the audio thread.
    // `replyEvents` must hold a full `midiBytesEachWay`, the most that `takeReply()` copies into
    // it.
    midiOut.ensureSize ((size_t) midiBytesEachWay * 2);
    replyEvents.resize ((size_t) midiBytesEachWay);
    // Last, because from here on the watcher's thread may call in and use `mirrored` and the
    // shared block.
    link->setEvents (*this);
}

IsolatedPluginInstance::~IsolatedPluginInstance()
{
    // The order matters: first the audio thread leaves the shared block, then the link goes, and
    // last the update that the watcher may have triggered until then is cancelled, so that none
    // reaches a destroyed object.
    stopServing();
    link.reset();
    cancelPendingUpdate();
}

//==============================================================================
ChildOutcome IsolatedPluginInstance::getOutcome() const noexcept
{
    return outcome.load();
}

juce::String IsolatedPluginInstance::outcomeText() const
{
    switch (getOutcome())
    {
        case ChildOutcome::crashed: return "crashed";
        case ChildOutcome::notResponding: return "not responding";
        case ChildOutcome::running: break;
    }
    return {};
}

juce::int64 IsolatedPluginInstance::getLateBlockCount() const noexcept
{
    return lateBlocks.load();
}

void IsolatedPluginInstance::noteFailure (ChildOutcome why) noexcept
{
    // Atomics only: the audio thread fails a child too. The watcher kills it and tells the
    // message thread.
    auto expected = ChildOutcome::running;
    // Only the first failure gets through. A child marked as not responding is killed, and when
    // its channel then closes, the `crashed` from `channelClosed()` changes nothing.
    if (outcome.compare_exchange_strong (expected, why))
    {
        serving.store (false);
        killWanted.store (true);
    }
}

// Waits out a block in progress, so that on return the audio thread no longer uses the shared
// block or its own fields. `processBlock()` raises `inBlock` and then reads `serving`; this clears
// `serving` and then reads `inBlock`. With sequentially consistent atomics at least one side sees
// the other, so weaker ordering here would break the guarantee.
void IsolatedPluginInstance::stopServing()
{
    serving.store (false);
    while (inBlock.load())
        std::this_thread::yield();
}

bool IsolatedPluginInstance::restart()
{
    if (outcome.load() == ChildOutcome::running && serving.load())
        return true;

    stopServing();
    // The old link goes before the new child starts, because both use the same shared memory.
    // Keeping that memory is what keeps the parameters' slot references valid. If starting fails,
    // `link` stays null, which is why other methods check `serving` before they use it.
    link.reset();
    editorShown.store (false);
    // The serials go on counting: the new child starts from the last request.
    awaitedSerial = 0;
    lateSamples = 0;

    juce::MemoryBlock reply;
    juce::String error;
    auto newLink = startChild (*loaded, memory, eventsBeforeTheInstance(), reply, error);
    Loaded fresh;
    // The host already knows the parameters and cannot be given others, so a plug-in that comes
    // back with a different number of them is turned down.
    if (newLink == nullptr || ! fresh.read (reply) || fresh.parameters.size() != loaded->parameters.size())
        return false;

    link = std::move (newLink);
    // Both flags belong to the old child and must be cleared before the watcher gets this instance
    // below: a `killWanted` left over would kill the new child on its first turn, and a
    // `schedulingSent` left over would keep the scheduling from it.
    schedulingSent = false;
    killWanted.store (false);
    // The mirrors start from the new plug-in's values, which the state below then moves on.
    for (auto* parameter : mirrored)
        parameter->takeValueFromChild (fresh.parameters[(size_t) parameter->index].value);
    link->setEvents (*this);

    juce::MemoryBlock state;
    {
        // Copied under the lock, which is released before the request, so that nobody waits for
        // the lock as long as the child takes to answer.
        const std::lock_guard<std::mutex> lock (stateLock);
        state = lastKnownState;
    }
    if (state.getSize() > 0)
    {
        link->request (MessageWriter (Message::setState).bytes (state.getData(), state.getSize()).payload(),
                       requestTimeoutMs);
        takeParameterValuesFromChild();
    }
    // `serving` is still false here, so the audio thread keeps passing its input on while the
    // child is prepared. A node that was not prepared skips this and is prepared by the next
    // `prepareToPlay()`.
    if (isPrepared && ! prepareChild())
        return false;
    // The child may have died since it loaded, for instance on the state it was given.
    if (link->isClosed())
        return false;

    // Only now may the audio thread use the child. The outcome is set before `serving`, so that a
    // failure in the very first block finds `running` and is recorded.
    outcome.store (ChildOutcome::running);
    serving.store (true);
    sendChangeMessage();
    return true;
}

//==============================================================================
void IsolatedPluginInstance::fillInPluginDescription (juce::PluginDescription& description) const
{
    description = loaded->description;
}

const juce::String IsolatedPluginInstance::getName() const
{
    return loaded->description.name;
}

bool IsolatedPluginInstance::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // The child's plug-in was laid out with every bus on; that is the one layout it serves.
    BusesLayout served;
    for (auto& b : loaded->inputs)
        served.inputBuses.add (b.layout);
    for (auto& b : loaded->outputs)
        served.outputBuses.add (b.layout);
    return layout == served;
}

double IsolatedPluginInstance::getTailLengthSeconds() const
{
    return loaded->tail;
}
bool IsolatedPluginInstance::acceptsMidi() const
{
    return loaded->acceptsMidi;
}
bool IsolatedPluginInstance::producesMidi() const
{
    return loaded->producesMidi;
}
bool IsolatedPluginInstance::pluginHasEditor() const noexcept
{
    return loaded->hasEditor;
}

int IsolatedPluginInstance::getNumPrograms()
{
    // At least one program is reported even when the plug-in names none.
    return juce::jmax (1, loaded->programNames.size());
}

int IsolatedPluginInstance::getCurrentProgram()
{
    return currentProgram.load();
}

void IsolatedPluginInstance::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, loaded->programNames.size()))
        return;
    // Kept even when the child is down, so the host reads back what it set.
    currentProgram.store (index);
    if (serving.load())
    {
        link->request (MessageWriter (Message::setProgram).i32 (index).payload(), requestTimeoutMs);
        takeParameterValuesFromChild();
    }
}

const juce::String IsolatedPluginInstance::getProgramName (int index)
{
    return loaded->programNames[index];
}

void IsolatedPluginInstance::getStateInformation (juce::MemoryBlock& destData)
{
    // Asks the child for its state and stores a good answer, then hands out whatever is stored.
    // The lock is not held during the request. `ok()` is checked after the bytes are read, so a
    // cut-off answer does not replace the last good state.
    if (serving.load())
        if (auto answer = link->request (MessageWriter (Message::getState).payload(), requestTimeoutMs))
        {
            MessageReader in (*answer);
            auto state = in.bytes (maxMessageBytes);
            if (in.kind() == Message::state && in.ok())
            {
                const std::lock_guard<std::mutex> lock (stateLock);
                lastKnownState = std::move (state);
            }
        }
    // A child that is down (or did not answer) leaves the state it last gave.
    const std::lock_guard<std::mutex> lock (stateLock);
    destData = lastKnownState;
}

void IsolatedPluginInstance::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 0)
        return;
    {
        // Stored before the child is asked and whether or not it is up, so that `restart()` can
        // give this state to the next child. With a size of zero the stored state becomes empty,
        // and `restart()` then sends none.
        const std::lock_guard<std::mutex> lock (stateLock);
        lastKnownState.replaceAll (data, (size_t) sizeInBytes);
    }
    if (serving.load())
    {
        link->request (MessageWriter (Message::setState).bytes (data, (size_t) sizeInBytes).payload(),
                       requestTimeoutMs);
        takeParameterValuesFromChild(); // the child wrote them before it answered
    }
}

void IsolatedPluginInstance::setNonRealtime (bool isNonRealtime) noexcept
{
    juce::AudioPluginInstance::setNonRealtime (isNonRealtime);
    // An atomic copy for the audio thread, which takes its deadline from it. The child is told
    // only with the next prepare message.
    offline.store (isNonRealtime);
}

bool IsolatedPluginInstance::showEditor (const juce::String& windowTitle)
{
    if (! loaded->hasEditor || ! serving.load())
        return false;
    const auto answer =
        link->request (MessageWriter (Message::showEditor).text (windowTitle).payload(), requestTimeoutMs);
    // No answer in time counts as not shown, as does any answer other than `done`.
    const bool shown = answer.has_value() && MessageReader (*answer).kind() == Message::done;
    editorShown.store (shown);
    return shown;
}

void IsolatedPluginInstance::hideEditor()
{
    // The exchange sends the request once per shown editor. The flag is cleared even when the
    // child is down, and it is already clear if the user closed the window and `editorClosed`
    // arrived.
    if (editorShown.exchange (false) && serving.load())
        link->request (MessageWriter (Message::hideEditor).payload(), requestTimeoutMs);
}

bool IsolatedPluginInstance::isEditorShowing() const noexcept
{
    return editorShown.load();
}

//==============================================================================
void IsolatedPluginInstance::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Remembered even when the child is down, because `restart()` prepares the new child with
    // these values.
    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumExpectedSamplesPerBlock;
    isPrepared = true;
    lateSamples = 0;
    if (serving.load())
        prepareChild();
}

// Sends the remembered rate, block size and offline flag and takes the latency from the answer. It
// does not check `serving`, because `restart()` calls it before serving begins; callers must make
// sure that `link` exists.
bool IsolatedPluginInstance::prepareChild()
{
    const auto answer = link->request (MessageWriter (Message::prepare)
                                           .f64 (preparedSampleRate)
                                           .u32 ((std::uint32_t) preparedBlockSize)
                                           .u32 (offline.load() ? 1 : 0)
                                           .payload(),
                                       loadTimeoutMs);
    if (! answer.has_value())
        return false;
    MessageReader in (*answer);
    const int latency = in.i32();
    if (in.kind() != Message::prepared || ! in.ok())
        return false;
    setLatencySamples (juce::jmax (0, latency));
    return true;
}

void IsolatedPluginInstance::releaseResources()
{
    // From here on `processBlock()` passes its input on, and a restart does not prepare the new
    // child.
    isPrepared = false;
    if (serving.load())
        link->request (MessageWriter (Message::release).payload(), requestTimeoutMs);
}

//==============================================================================
// The audio thread.
void IsolatedPluginInstance::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();
    // Zero means not yet known. The first block leaves the thread's identity here, and the watcher
    // looks up its scheduling later, which keeps that system call off the audio thread.
    if (audioThread.load (std::memory_order_relaxed) == 0)
        audioThread.store ((unsigned long) pthread_self(), std::memory_order_relaxed);

    // Must come before `serving` is read; `stopServing()` relies on this order.
    inBlock.store (true);
    if (! serving.load() || ! isPrepared || preparedSampleRate <= 0)
    {
        inBlock.store (false);
        passInputOn (buffer, 0, numSamples);
        return;
    }

    // A reply still owed from a late block: nothing new goes out until it has come.
    if (awaitedSerial != 0)
    {
        // The shared block has room for one request at a time, so writing a new one now could
        // change the audio under a child still working on the old one. Once the late reply has
        // come it is dropped, its time being past, and this block goes out as usual.
        if (memory.get().replySerial.load (std::memory_order_acquire) != awaitedSerial)
        {
            noteLateBlock (numSamples);
            inBlock.store (false);
            passInputOn (buffer, 0, numSamples);
            return;
        }
        awaitedSerial = 0;
    }

    const auto start = monotonicNanoseconds();
    // One deadline covers the whole block, however many chunks it takes: 480 samples at 48000 Hz
    // give 10,000,000 ns, or 10 ms. The rate was checked above, so this cannot divide by zero.
    const auto periodNs = (std::int64_t) (1.0e9 * numSamples / preparedSampleRate);
    const auto deadline = offline.load (std::memory_order_relaxed) ? start + offlineBlockTimeoutNs : start + periodNs;
    // At 48000 Hz, 480 samples allow a quarter of 10 ms, so the limit of 200 µs applies; 32
    // samples last about 667 µs, so the look ends after about 167 µs.
    spinBeforeSleepNs = juce::jmin (longestSpinNs, periodNs / 4);
    midiOut.clear();
    bool answered = true;
    // Blocks longer than `chunkFrames` go in pieces, the last one shorter. If a piece fails, it
    // and the rest of the block keep the input, while pieces already answered keep the plug-in's
    // output.
    for (int done = 0; done < numSamples && answered; done += chunkFrames)
    {
        const int n = juce::jmin (chunkFrames, numSamples - done);
        answered = processChunk (buffer, midi, done, n, deadline);
        if (! answered)
            passInputOn (buffer, done, numSamples - done);
    }
    // Only a block answered in full ends a run of late ones and replaces the MIDI. Otherwise the
    // incoming events stay and those gathered in `midiOut` are dropped when the next block clears
    // it.
    if (answered)
    {
        lateSamples = 0;
        // Copied, not swapped: the node's buffer keeps the room the graph reserved for it, as
        // with a plug-in in this process, and ours keeps the room for a whole reply.
        midi.clear();
        midi.addEvents (midiOut, 0, -1, 0);
    }
    inBlock.store (false);
}

// Writes one request into the shared block, publishes it through its serial, waits for the reply
// and takes it. On false nothing of this chunk in `buffer` has been changed, so the caller can
// still pass the input on.
bool IsolatedPluginInstance::processChunk (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midiIn, int start,
                                           int numSamples, std::int64_t deadline)
{
    auto& block = memory.get();
    // Channels beyond `maxChannels` are neither sent nor overwritten.
    const int numChannels = juce::jmin (buffer.getNumChannels(), maxChannels);
    for (int c = 0; c < numChannels; ++c)
        std::memcpy (block.audio[c], buffer.getReadPointer (c, start), sizeof (float) * (size_t) numSamples);

    std::uint32_t midiBytes = 0;
    for (const auto event : midiIn)
    {
        // Each event goes with the chunk it falls in, at a position counted from the chunk's
        // start: with a start of 512, an event at 700 is sent as 188.
        if (event.samplePosition < start || event.samplePosition >= start + numSamples)
            continue;
        if (event.numBytes <= 0 || event.numBytes > 0xffff ||
            midiBytes + 6 + (std::uint32_t) event.numBytes > (std::uint32_t) midiBytesEachWay)
            continue; // beyond the room of a block: dropped, as a device's overflow is
        const auto position = (std::uint32_t) (event.samplePosition - start);
        const auto size = (std::uint16_t) event.numBytes;
        // Each event is packed as four bytes of position, two of size, then its data, so a
        // three-byte note takes nine bytes. `memcpy` is used because the fields need not be
        // aligned.
        std::memcpy (block.midiIn + midiBytes, &position, 4);
        std::memcpy (block.midiIn + midiBytes + 4, &size, 2);
        std::memcpy (block.midiIn + midiBytes + 6, event.data, size);
        midiBytes += 6 + size;
    }

    // Relaxed order is enough for these, since the store of `requestSerial` below publishes them
    // together with the audio and MIDI.
    block.request.numSamples.store ((std::uint32_t) numSamples, std::memory_order_relaxed);
    block.request.numChannels.store ((std::uint32_t) numChannels, std::memory_order_relaxed);
    block.request.midiBytes.store (midiBytes, std::memory_order_relaxed);
    // Zero is skipped when the counter wraps, so 0xffffffff is followed by 1, because an
    // `awaitedSerial` of zero means that no reply is owed.
    const auto sent = ++serial == 0 ? ++serial : serial;
    // Store and load are both sequentially consistent, so the flag is read only after the request
    // is visible. Reading it earlier could miss a child just going to sleep. A child that is awake
    // costs no system call.
    block.requestSerial.store (sent);
    if (block.childSleeping.load() != 0)
        wakeWaiters (block.requestSerial);

    if (! waitForReply (sent, deadline))
    {
        // Still serving means that only the time ran out, so the reply is owed and the block is
        // late. If `serving` is false the child has failed and there is nothing to wait for.
        if (serving.load())
        {
            awaitedSerial = sent;
            noteLateBlock (numSamples);
        }
        return false;
    }
    if (! takeReply (buffer, start, numSamples, numChannels))
    {
        noteFailure (ChildOutcome::crashed);
        return false;
    }
    return true;
}

// Looks for the reply in a loop, then sleeps on the serial word until the deadline. Every wake-up
// goes through all the checks again, so an early or unrelated one does no harm. False means late
// or failed; the caller tells them apart by `serving`.
bool IsolatedPluginInstance::waitForReply (std::uint32_t sent, std::int64_t deadline) noexcept
{
    auto& block = memory.get();
    auto& word = block.replySerial;
    // A child answers most blocks within tens of microseconds: looking for the reply that long
    // saves waking this thread's CPU again after sleeping, which on a virtual machine can take
    // as long as the child's whole work. The look is bounded so that a slow child costs no
    // more than a share of the period.
    const auto spinUntil = juce::jmin (deadline, monotonicNanoseconds() + spinBeforeSleepNs);
    for (;;)
    {
        const auto replied = word.load (std::memory_order_acquire);
        if (replied == sent)
            return true;
        if (block.childFailed.load (std::memory_order_relaxed) != 0)
        {
            noteFailure (ChildOutcome::crashed);
            return false;
        }
        if (! serving.load())
            return false;
        const auto now = monotonicNanoseconds();
        if (now >= deadline)
            return false;
        if (now < spinUntil)
        {
            pauseWhileSpinning();
            continue;
        }
        // The flag is raised before the word is looked at again, so a reply that comes between the
        // first look and the sleep is noticed here. The wait gets the value seen earlier and only
        // the time left.
        block.programWaiting.store (1);
        if (word.load() != sent)
            waitWhileEqual (word, replied, deadline - now);
        block.programWaiting.store (0);
    }
}

// Checks the reply in full, then copies audio and MIDI out. The counts must match the request
// exactly. False leaves `buffer` and `midiOut` untouched, and the caller treats the child as
// crashed.
bool IsolatedPluginInstance::takeReply (juce::AudioBuffer<float>& buffer, int start, int numSamples, int numChannels)
{
    auto& block = memory.get();
    // Each field is read once; the child may change the block under us, but only what was
    // read and checked here is used.
    if (block.reply.numSamples.load() != (std::uint32_t) numSamples ||
        block.reply.numChannels.load() != (std::uint32_t) numChannels)
        return false;
    const auto midiBytes = block.reply.midiBytes.load();
    if (midiBytes > (std::uint32_t) midiBytesEachWay)
        return false;

    // The events are checked whole before anything of the reply is taken.
    auto* events = replyEvents.data();
    std::memcpy (events, block.midiOut, midiBytes);
    for (std::uint32_t at = 0; at < midiBytes;)
    {
        // `at` never passes `midiBytes`, so this unsigned subtraction cannot wrap. With nine bytes
        // in all, the header leaves three; a size of 3 fits and ends the loop, while a size of 4
        // rejects the reply.
        if (midiBytes - at < 6)
            return false;
        std::uint32_t position = 0;
        std::uint16_t size = 0;
        std::memcpy (&position, events + at, 4);
        std::memcpy (&size, events + at + 4, 2);
        at += 6;
        if (size == 0 || size > midiBytes - at || position >= (std::uint32_t) numSamples)
            return false;
        at += size;
    }

    for (int c = 0; c < numChannels; ++c)
        std::memcpy (buffer.getWritePointer (c, start), block.audio[c], sizeof (float) * (size_t) numSamples);
    // No checks are needed this time, as these are the same private bytes that passed above.
    for (std::uint32_t at = 0; at < midiBytes;)
    {
        std::uint32_t position = 0;
        std::uint16_t size = 0;
        std::memcpy (&position, events + at, 4);
        std::memcpy (&size, events + at + 4, 2);
        // Positions in a reply count from the chunk; adding `start` makes them count from the
        // block.
        midiOut.addEvent (events + at + 6, size, start + (int) position);
        at += 6 + size;
    }
    return true;
}

// The buffer is processed in place, so input channels already sit where the output is read and
// only the others need clearing. With one input channel and two outputs, channel 0 stays and
// channel 1 is silenced.
void IsolatedPluginInstance::passInputOn (juce::AudioBuffer<float>& buffer, int start, int numSamples) const noexcept
{
    // As a bypassed node: each input channel goes on to the output of its number, and the
    // outputs beyond the main input are silent.
    for (int c = getMainBusNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, start, numSamples);
}

// Counts samples rather than blocks, so the limit is the same time at any block size: at 48000 Hz
// it is 96000 samples, reached by the 188th late block of 512 in a row. Offline the first late
// block is enough, having already had the long timeout.
void IsolatedPluginInstance::noteLateBlock (int numSamples) noexcept
{
    lateBlocks.fetch_add (1, std::memory_order_relaxed);
    lateSamples += numSamples;
    const bool offlineRender = offline.load (std::memory_order_relaxed);
    if (offlineRender || (double) lateSamples >= notRespondingSeconds * preparedSampleRate)
        noteFailure (ChildOutcome::notResponding);
}

//==============================================================================
// The watcher's thread.
void IsolatedPluginInstance::noteFromChild (const juce::MemoryBlock& payload)
{
    const auto note = readChildNote (payload);
    if (! note.has_value())
        return; // nothing the program knows: ignored
    switch (note->kind)
    {
        case Message::parameterText:
            // The index comes from the child, so it is checked before use.
            if (note->index < (std::uint32_t) mirrored.size())
                mirrored[(int) note->index]->takeTextFromChild (note->text);
            takeParameterValuesFromChild();
            break;
        case Message::latencyChanged:
            // Handed to the message thread through the atomic. If several changes come before it
            // gets there, only the newest is applied.
            latencyFromChild.store (note->value);
            triggerAsyncUpdate();
            break;
        case Message::programChanged:
            if (juce::isPositiveAndBelow (note->value, getNumPrograms()))
                currentProgram.store (note->value);
            break;
        case Message::editorClosed: editorShown.store (false); break;
        default: break;
    }
}

void IsolatedPluginInstance::channelClosed()
{
    // Comes before the wake-up, so that the woken audio thread finds `serving` false and leaves
    // its loop rather than going back to sleep.
    noteFailure (ChildOutcome::crashed);
    // An audio thread waiting for this child's reply stops waiting.
    wakeWaiters (memory.get().replySerial);
    triggerAsyncUpdate();
}

void IsolatedPluginInstance::watcherTurn (IsolatedChildLink& childLink)
{
    // `noteFailure()` may run on the audio thread, so it only raises this flag. The exchange makes
    // each request kill once, and the update then has the message thread tell the listeners.
    if (killWanted.exchange (false))
    {
        childLink.killChild();
        triggerAsyncUpdate();
    }
    takeParameterValuesFromChild();
    askForTheAudioThreadsScheduling (childLink);
}

// Runs on each turn of the watcher, and also on the message thread right after a request that
// changes parameters, so that the caller sees the new values at once.
void IsolatedPluginInstance::takeParameterValuesFromChild()
{
    auto& block = memory.get();
    for (auto* parameter : mirrored)
    {
        // If the program has set a value with serial 7 and the child has applied only 6, the
        // child's value is out of date and the slot is left for a later turn.
        auto& slot = block.parameters[parameter->index];
        // Only a value the child took after the program's latest: an older echo never wins.
        if (slot.appliedHostSerial.load (std::memory_order_acquire) != slot.hostSerial.load (std::memory_order_relaxed))
            continue;
        // Loaded only for its acquire order, which keeps the read of `pluginValue` below from
        // moving ahead of it; the number itself is not used.
        slot.pluginSerial.load (std::memory_order_acquire);
        parameter->takeValueFromChild (slot.pluginValue.load (std::memory_order_relaxed));
    }
}

void IsolatedPluginInstance::askForTheAudioThreadsScheduling (IsolatedChildLink& childLink)
{
    const auto thread = audioThread.load (std::memory_order_relaxed);
    if (schedulingSent || thread == 0)
        return;
    // Set before the lookup, so each child gets a single attempt, whether or not it succeeds.
    schedulingSent = true;
    int policy = 0;
    sched_param parameters{};
    if (pthread_getschedparam ((pthread_t) thread, &policy, &parameters) != 0)
        return;
    // Only the two real-time policies are passed on; under an ordinary one the child is told
    // nothing.
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        childLink.tell (MessageWriter (Message::schedule).i32 (policy).i32 (parameters.sched_priority).payload());
}

//==============================================================================
void IsolatedPluginInstance::handleAsyncUpdate()
{
    // Taking the value leaves -1 behind, meaning nothing new, so an update triggered by a failure
    // does not set the latency again. A negative latency from the child is ignored the same way.
    if (const int latency = latencyFromChild.exchange (-1); latency >= 0)
        setLatencySamples (latency);
    sendChangeMessage();
}
} // namespace tevalon
