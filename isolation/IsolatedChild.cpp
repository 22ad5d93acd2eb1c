/*
 * Runs one plug-in in its own process and serves it through a control socket and a block of shared
 * memory. The message thread reads requests from the socket, loads and prepares the plug-in and
 * answers; a second thread waits for a new request serial in the shared block, processes the audio
 * in place and publishes the reply serial. processLock keeps loading, preparing and restoring
 * state apart from a running block. A timer reports parameter, latency and program changes. A
 * fatal signal sets a flag in the block and wakes the program before the process ends.
 */
#include "IsolatedChild.h"

#include "ControlChannel.h"
#include "SharedMemory.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>

namespace tevalon::isolation
{
namespace
{
// Used both as the read limit for an editor title and as the length, in characters, to which
// parameter and program names are cut before they are sent.
constexpr int maxTextBytes = 1024;
constexpr int maxProgramNames = 1024;
// A discrete parameter with more value strings than this is sent with none, not with a shortened
// list: 300 strings give a count of 0.
constexpr int maxValueStrings = 256;

/** Xlib's own error handler ends the process. The framework puts a lenient one in its place
    only once it opens its first window, and a plug-in's editor talks to X before that (some
    with requests the server refuses, harmlessly): the child would die of it. */
void keepXErrorsFromEndingTheProcess()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    // Static, so the library stays open while the handler may be called, and a second call finds
    // the handle set and leaves whatever handler is then in place.
    static juce::DynamicLibrary x11;
    if (x11.getNativeHandle() == nullptr && x11.open ("libX11.so.6"))
        if (auto setHandler = reinterpret_cast<SetHandler> (x11.getFunction ("XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}

/** The plug-in's own editor, in a window of this process. */
class EditorWindow final : public juce::DocumentWindow
{
public:
    // Takes ownership of the editor through setContentOwned, so destroying the window destroys the
    // editor. The size has a floor: an editor that reports 0 by 0 still gets a window of 100 by
    // 50.
    EditorWindow (const juce::String& title, juce::AudioProcessorEditor* editor, std::function<void()> closed)
        : juce::DocumentWindow (title, juce::Colours::darkgrey, juce::DocumentWindow::closeButton),
          onClose (std::move (closed))
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setResizable (editor->isResizable(), false);
        centreWithSize (juce::jmax (100, editor->getWidth()), juce::jmax (50, editor->getHeight()));
        setVisible (true);
    }

    void closeButtonPressed() override { onClose(); }

private:
    std::function<void()> onClose;
};

void useSignalStack (std::array<char, 64 * 1024>& stack);
void tellTheProgramOfFatalSignals (SharedBlock& block);

// The message thread alone changes plugin and prepared, and holds processLock to do so; the
// processing thread reads them under the same lock. The message thread can therefore read plugin
// without it.
class ChildServer final : private juce::Timer
{
public:
    ChildServer (juce::AudioPluginFormatManager& f, const ChildFaults& x)
        : formats (f),
          faults (x),
          channel (childControlDescriptor),
          memory (SharedMemory::attach (childMemoryDescriptor))
    {
    }

    ~ChildServer() override { stopProcessing(); }

    int run()
    {
        if (! memory.isValid())
            return 2;
        // Cleared before the signal handlers go in, since a handler sets it to 1; the other order
        // could wipe out a real failure.
        memory.get().childFailed.store (0);
        tellTheProgramOfFatalSignals (memory.get());
        // The shared block stays at one address, so the pointers into its audio are set once and
        // serve() can wrap them in a buffer without copying.
        for (int c = 0; c < maxChannels; ++c)
            channelPointers[(size_t) c] = memory.get().audio[c];
        // Room is reserved before the processing thread starts, so that filling the buffer during
        // a block seldom has to allocate. The buffer stores a header with each event besides its
        // bytes.
        midiIn.ensureSize (midiBytesEachWay * 2);

        juce::LinuxEventLoop::registerFdCallback (channel.descriptor(), [this] (int) { readMessages(); });
        processing = std::thread ([this] { processLoop(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
        return 0;
    }

private:
    //==============================================================================
    // Message thread: the control messages.
    void readMessages()
    {
        juce::MemoryBlock payload;
        // One callback may stand for several waiting messages, so this reads until the channel has
        // nothing left. The timeout of 0 keeps the message loop, and the editor with it, from
        // blocking.
        for (;;)
        {
            const auto received = channel.receive (payload, 0);
            if (received == ControlChannel::Received::nothing)
                return;
            // _Exit runs no destructors and no exit handlers, so the plug-in is not unloaded and
            // the processing thread need not be joined.
            if (received == ControlChannel::Received::closed)
                std::_Exit (0); // the program is gone or done with this node
            handle (payload);
        }
    }

    // Each handler answers with exactly one reply, a failure included, except schedule, which
    // sends none. A new kind of request has to keep to that, as its asker otherwise waits until
    // its time runs out.
    void handle (const juce::MemoryBlock& payload)
    {
        MessageReader in (payload);
        switch (in.kind())
        {
            case Message::load: return load (in);
            case Message::prepare: return prepare (in);
            case Message::release: return release();
            case Message::getState: return sendState();
            case Message::setState: return setState (in);
            case Message::setProgram: return setProgram (in);
            case Message::showEditor: return showEditor (in);
            case Message::hideEditor: editorWindow.reset(); return reply (MessageWriter (Message::done));
            case Message::schedule: return schedule (in);
            default: return fail ("unknown request");
        }
    }

    void reply (const MessageWriter& message) { channel.send (message.payload()); }

    void fail (const juce::String& why) { reply (MessageWriter (Message::failed).text (why)); }

    // Works on a local instance until it has passed the channel and parameter limits, so one that
    // is turned down is destroyed on return and plugin stays null. Once a plug-in is in place, a
    // further load fails.
    void load (MessageReader& in)
    {
        const auto descriptionText = in.text (1 << 20);
        const double sampleRate = in.f64();
        const int blockSize = (int) in.u32();
        if (! in.ok() || plugin != nullptr)
            return fail ("bad load request");

        juce::PluginDescription description;
        const auto xml = juce::parseXML (descriptionText);
        if (xml == nullptr || ! description.loadFromXml (*xml))
            return fail ("bad plug-in description");

        juce::String error;
        auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
        if (instance == nullptr)
            return fail (error.isNotEmpty() ? error : juce::String ("the plug-in could not be created"));
        instance->enableAllBuses();

        // Inputs and outputs share one buffer, so the larger count decides: 2 inputs and 6 outputs
        // need 6 channels. Counted after enableAllBuses, which can raise it.
        const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        if (channels > maxChannels)
            return fail ("it has more channels than a plug-in in its own process may have (" +
                         juce::String (maxChannels) + ")");
        if (instance->getParameters().size() > maxParameters)
            return fail ("it has more parameters than a plug-in in its own process may have (" +
                         juce::String (maxParameters) + ")");

        {
            // The processing thread tests plugin under this lock, so it sees either none or one
            // that passed the checks above.
            const std::lock_guard<std::mutex> noBlock (processLock);
            plugin = std::move (instance);
        }
        // Fills lastValues, lastLatency and lastProgram, which pollPlugin compares against, so it
        // comes before the timer starts. At 30 Hz the timer fires about every 33 ms.
        writeLoaded();
        startTimerHz (30);
    }

    static void writeBuses (MessageWriter& out, const juce::AudioProcessor& p, bool isInput)
    {
        // The number of buses goes first, then name, channel count and speaker arrangement for
        // each. A side without buses gives just a 0.
        const int count = p.getBusCount (isInput);
        out.u32 ((std::uint32_t) count);
        for (int i = 0; i < count; ++i)
        {
            const auto* bus = p.getBus (isInput, i);
            out.text (bus->getName());
            out.u32 ((std::uint32_t) bus->getNumberOfChannels());
            out.text (bus->getCurrentLayout().getSpeakerArrangementAsString());
        }
    }

    void writeLoaded()
    {
        // The order of the fields is the message format: latency, tail, three flags, input buses,
        // output buses, parameters, programs. A reader has to take them in the same order, so a
        // field added here needs its counterpart at the same place there.
        MessageWriter out (Message::loaded);
        out.i32 (plugin->getLatencySamples()).f64 (plugin->getTailLengthSeconds());
        out.u32 (plugin->acceptsMidi()).u32 (plugin->producesMidi()).u32 (plugin->hasEditor());
        writeBuses (out, *plugin, true);
        writeBuses (out, *plugin, false);

        const auto& parameters = plugin->getParameters();
        auto& block = memory.get();
        block.numParameters.store ((std::uint32_t) parameters.size());
        lastValues.assign ((size_t) parameters.size(), 0.0f);
        out.u32 ((std::uint32_t) parameters.size());
        for (int i = 0; i < parameters.size(); ++i)
        {
            auto* parameter = parameters[i];
            const float value = parameter->getValue();
            lastValues[(size_t) i] = value;
            auto& slot = block.parameters[i];
            slot.pluginValue.store (value);
            // Marks whatever host value lies in the slot as already applied, so a value left from
            // before this load does not overwrite the plug-in's own starting value.
            slot.appliedHostSerial.store (slot.hostSerial.load());
            out.text (parameter->getName (maxTextBytes)).text (parameter->getLabel());
            out.f64 (parameter->getDefaultValue()).f64 (value).i32 (parameter->getNumSteps());
            out.u32 (parameter->isDiscrete()).u32 (parameter->isBoolean()).u32 (parameter->isAutomatable());
            out.text (parameter->getText (value, maxTextBytes));
            auto strings = parameter->isDiscrete() ? parameter->getAllValueStrings() : juce::StringArray();
            if (strings.size() > maxValueStrings)
                strings.clear();
            out.u32 ((std::uint32_t) strings.size());
            for (auto& s : strings)
                out.text (s.substring (0, maxTextBytes));
        }

        // A negative count becomes 0 and a large one is cut, so 5000 programs send 1024 names; the
        // index of the current program goes out as it is.
        const int programs = juce::jlimit (0, maxProgramNames, plugin->getNumPrograms());
        out.u32 ((std::uint32_t) programs).i32 (plugin->getCurrentProgram());
        for (int i = 0; i < programs; ++i)
            out.text (plugin->getProgramName (i).substring (0, maxTextBytes));

        lastLatency = plugin->getLatencySamples();
        lastProgram = plugin->getCurrentProgram();
        reply (out);
    }

    void prepare (MessageReader& in)
    {
        const double sampleRate = in.f64();
        const int blockSize = (int) in.u32();
        const bool offline = in.u32() != 0;
        if (! in.ok() || plugin == nullptr || sampleRate <= 0 || blockSize <= 0)
            return fail ("bad prepare request");
        {
            const std::lock_guard<std::mutex> noBlock (processLock);
            plugin->setNonRealtime (offline);
            plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
            // serve() hands over at most chunkFrames samples in one call, so the plug-in need not
            // be ready for more, however large the program's own block is.
            plugin->prepareToPlay (sampleRate, juce::jmin (blockSize, chunkFrames));
            prepared = true;
            // A rate of 0 makes periodOf return 0, so offline the processing thread expects no
            // next block at a given time and does not look out for one.
            preparedRate.store (offline ? 0.0 : sampleRate);
        }
        lastLatency = plugin->getLatencySamples();
        reply (MessageWriter (Message::prepared).i32 (lastLatency));
    }

    void release()
    {
        if (plugin != nullptr)
        {
            const std::lock_guard<std::mutex> noBlock (processLock);
            // The exchange clears the flag as it tests it, so a second release does not call
            // releaseResources again. The answer is done even when there was nothing to release.
            if (std::exchange (prepared, false))
                plugin->releaseResources();
        }
        reply (MessageWriter (Message::done));
    }

    void sendState()
    {
        if (plugin == nullptr)
            return fail ("no plug-in");
        // Brings in values the program has set but no block has carried yet, so they become part
        // of the saved state. Skipped if the processing thread holds the lock at that moment.
        applyWaitingValues();
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        reply (MessageWriter (Message::state).bytes (state.getData(), state.getSize()));
    }

    void setState (MessageReader& in)
    {
        const auto state = in.bytes (maxMessageBytes);
        if (! in.ok() || plugin == nullptr)
            return fail ("bad state");
        {
            // A block that comes while the plug-in replaces its state waits for this lock. It is
            // let go before pollPlugin, which does not need it.
            const std::lock_guard<std::mutex> noBlock (processLock);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
        }
        // The values it now has go out before the answer, so the program has them once it hears it.
        pollPlugin();
        reply (MessageWriter (Message::done));
    }

    void setProgram (MessageReader& in)
    {
        const int index = in.i32();
        if (! in.ok() || plugin == nullptr)
            return fail ("bad program");
        {
            const std::lock_guard<std::mutex> noBlock (processLock);
            // An index outside the plug-in's programs changes nothing and is still answered with
            // done.
            if (juce::isPositiveAndBelow (index, plugin->getNumPrograms()))
                plugin->setCurrentProgram (index);
        }
        pollPlugin();
        reply (MessageWriter (Message::done));
    }

    void showEditor (MessageReader& in)
    {
        const auto title = in.text (maxTextBytes);
        if (! in.ok() || plugin == nullptr || ! plugin->hasEditor())
            return fail ("the plug-in has no editor");
        // With a window already open, the request only renames it and brings it to the front.
        if (editorWindow == nullptr)
        {
            keepXErrorsFromEndingTheProcess();
            auto* editor = plugin->createEditorIfNeeded();
            if (editor == nullptr)
                return fail ("the plug-in made no editor");
            editorWindow = std::make_unique<EditorWindow> (title, editor, [this] { closeEditorByUser(); });
        }
        editorWindow->setName (title);
        editorWindow->toFront (true);
        reply (MessageWriter (Message::done));
    }

    void closeEditorByUser()
    {
        // Not from inside the window's own callback.
        juce::MessageManager::callAsync ([this] { editorWindow.reset(); });
        channel.send (MessageWriter (Message::editorClosed).payload());
    }

    // Sends no reply in any case, so a malformed message or another policy is just dropped.
    void schedule (MessageReader& in)
    {
        const int policy = in.i32();
        const int priority = in.i32();
        if (! in.ok() || (policy != SCHED_FIFO && policy != SCHED_RR))
            return;
        sched_param parameters{};
        parameters.sched_priority = priority;
        // Refused without the right to real-time scheduling; the thread then runs as it was.
        pthread_setschedparam (processing.native_handle(), policy, &parameters);
    }

    //==============================================================================
    // Message thread: what the plug-in changed of itself, for the program.
    void timerCallback() override
    {
        // Host values go in first, so that what they change in the plug-in is found by the poll in
        // the same turn.
        applyWaitingValues();
        pollPlugin();
    }

    /** Values the program set while no block came to carry them. */
    void applyWaitingValues()
    {
        // Tries and does not wait: while a block is running the message thread carries on, and the
        // value is left to a later block or timer turn.
        std::unique_lock<std::mutex> noBlock (processLock, std::try_to_lock);
        if (noBlock.owns_lock())
            applyHostValues();
    }

    void pollPlugin()
    {
        // applyHostValues does not touch lastValues, so a value the program set differs here too
        // and comes back to it with the plug-in's text for it.
        if (plugin == nullptr)
            return;
        const auto& parameters = plugin->getParameters();
        auto& block = memory.get();
        // Bounded by lastValues as well, since a plug-in may add parameters after loading; those
        // are not reported.
        for (int i = 0; i < parameters.size() && i < (int) lastValues.size(); ++i)
        {
            const float value = parameters[i]->getValue();
            if (value == lastValues[(size_t) i])
                continue;
            lastValues[(size_t) i] = value;
            block.parameters[i].pluginValue.store (value, std::memory_order_relaxed);
            // The release pairs with an acquiring read of the serial: whoever sees the new serial
            // also sees the value stored before it.
            block.parameters[i].pluginSerial.fetch_add (1, std::memory_order_release);
            channel.send (MessageWriter (Message::parameterText)
                              .u32 ((std::uint32_t) i)
                              .text (parameters[i]->getText (value, maxTextBytes))
                              .payload());
        }
        if (const int latency = plugin->getLatencySamples(); latency != lastLatency)
        {
            lastLatency = latency;
            channel.send (MessageWriter (Message::latencyChanged).i32 (latency).payload());
        }
        if (const int program = plugin->getCurrentProgram(); program != lastProgram)
        {
            lastProgram = program;
            channel.send (MessageWriter (Message::programChanged).i32 (program).payload());
        }
    }

    //==============================================================================
    // Either thread, under processLock.
    void applyHostValues()
    {
        if (plugin == nullptr)
            return;
        const auto& parameters = plugin->getParameters();
        auto& block = memory.get();
        for (int i = 0; i < parameters.size(); ++i)
        {
            auto& slot = block.parameters[i];
            // A slot holds a new value when its two serials differ, say host 5 against applied 4.
            // The acquire makes the value belonging to serial 5 visible. If a newer one is written
            // in between, it may be applied now already; the serials then differ again and it is
            // applied once more.
            const auto serial = slot.hostSerial.load (std::memory_order_acquire);
            if (serial == slot.appliedHostSerial.load (std::memory_order_relaxed))
                continue;
            // Clamped to the range of a parameter, so 1.3 becomes 1.0. setValue, unlike
            // setValueNotifyingHost, calls no listeners.
            parameters[i]->setValue (juce::jlimit (0.0f, 1.0f, slot.hostValue.load (std::memory_order_relaxed)));
            slot.appliedHostSerial.store (serial, std::memory_order_release);
        }
    }

    //==============================================================================
    // The processing thread.
    void processLoop()
    {
        // An alternate signal stack belongs to one thread, so this thread sets up its own. It is
        // static because it has to last as long as the thread.
        static std::array<char, 64 * 1024> processingThreadStack;
        useSignalStack (processingThreadStack);
        auto& block = memory.get();
        // Starts from the serial already in the block, so that only a later change counts as a
        // request.
        auto served = block.requestSerial.load (std::memory_order_acquire);
        std::int64_t nextDue = 0;          // when the next block should come; 0: not known
        std::int64_t lead = 0, window = 0; // how long before and after it this thread looks
        while (! stopping.load())
        {
            const auto serial = block.requestSerial.load (std::memory_order_acquire);
            const auto now = monotonicNanoseconds();
            if (serial != served)
            {
                served = serial;
                const auto numSamples = block.request.numSamples.load (std::memory_order_relaxed);
                serve (block, serial);
                // Each at most an eighth of the period, so that a thread with the audio
                // thread's real-time priority keeps its CPU no longer than a quarter of it.
                const auto period = periodOf (numSamples);
                // Counted from when the request was seen, not from when the work ended, so
                // processing time does not push the due time back. 480 samples at 48000 Hz make a
                // period of 10 ms, with a lead of 0.15 ms and a window of 0.3 ms. 32 samples make
                // 666666 ns, and both are cut to an eighth, 83333 ns.
                nextDue = period > 0 ? now + period : 0;
                lead = juce::jmin (wakeLeadNs, period / 8);
                window = juce::jmin (lookWindowNs, period / 8);
                continue;
            }
            // A device's blocks come once a period. Waking this thread's CPU for one costs
            // the program's audio thread a wake-up call and then as long again as the block's
            // work, so shortly before the next is due the thread looks for it instead.
            if (nextDue != 0 && now >= nextDue - lead && now < nextDue + window)
            {
                pauseWhileLooking();
                continue;
            }
            // With a 10 ms period and a reply finished 2 ms in, the thread sleeps 7.85 ms and then
            // looks from 9.85 to 10.3 ms. If no block has come by then, nextDue falls to 0 and it
            // sleeps up to 200 ms at a time until a request wakes it.
            const bool early = nextDue != 0 && now < nextDue - lead;
            const auto sleepNs = early ? nextDue - lead - now : idleSleepNs;
            if (! early)
                nextDue = 0; // missed: the stream stopped, or runs offline
            // Both sequentially consistent, as the program's request and its look at the flag
            // are: either this sees the request, or the program sees that this sleeps.
            block.childSleeping.store (1);
            // The wait can end by a wake-up or by its time limit; nothing here asks which, as the
            // loop reads the serial again.
            if (block.requestSerial.load() == served)
                waitWhileEqual (block.requestSerial, served, sleepNs);
            block.childSleeping.store (0);
        }
    }

    /** The time a block of this length stands for; 0 offline or before a prepare. */
    std::int64_t periodOf (std::uint32_t numSamples) const noexcept
    {
        const double rate = preparedRate.load (std::memory_order_relaxed);
        if (rate <= 0 || numSamples == 0)
            return 0;
        // 512 samples at 48000 Hz give 10666666 ns, the fraction cut off.
        return (std::int64_t) (1.0e9 * numSamples / rate);
    }

    // Tells the CPU that this is a spinning loop. Unlike a sleep, it does not hand the thread back
    // to the scheduler.
    static void pauseWhileLooking() noexcept
    {
#if defined(__i386__) || defined(__x86_64__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    // In nanoseconds: 0.15 ms before the due time, 0.3 ms after it, and 200 ms for a sleep when no
    // block is expected.
    static constexpr std::int64_t wakeLeadNs = 150'000, lookWindowNs = 300'000, idleSleepNs = 200'000'000;

    void serve (SharedBlock& block, std::uint32_t serial)
    {
        // The counts come from memory that another process writes, so they are capped before they
        // size a buffer. The reply carries the capped counts.
        const auto numSamples = (int) juce::jmin ((std::uint32_t) chunkFrames, block.request.numSamples.load());
        const auto numChannels = (int) juce::jmin ((std::uint32_t) maxChannels, block.request.numChannels.load());
        std::uint32_t midiOutBytes = 0;
        {
            const std::lock_guard<std::mutex> noControl (processLock);
            // Without a prepared plug-in the audio stays as it was and no MIDI goes back, but the
            // reply is still sent, so the program is not left waiting.
            if (plugin != nullptr && prepared)
            {
                applyHostValues();
                readMidiIn (block, numSamples);
                // The buffer refers to the shared block's own channels, so the plug-in's output
                // replaces its input there.
                juce::AudioBuffer<float> buffer (channelPointers.data(), numChannels, numSamples);
                plugin->processBlock (buffer, midiIn);
                midiOutBytes = writeMidiOut (block, numSamples);
            }
        }
        block.reply.numSamples.store ((std::uint32_t) numSamples);
        block.reply.numChannels.store ((std::uint32_t) numChannels);
        block.reply.midiBytes.store (midiOutBytes);
        // Runs after the reply's fields are written and before the serial announces them, so what
        // it alters is what the program finds.
        if (faults.beforeReply)
            faults.beforeReply (block);
        // Both sequentially consistent, as the program's flag and its look at the serial are:
        // either it sees the reply before it sleeps, or this sees that it sleeps.
        block.replySerial.store (serial);
        if (block.programWaiting.load() != 0)
            wakeWaiters (block.replySerial);
    }

    void readMidiIn (const SharedBlock& block, int numSamples)
    {
        midiIn.clear();
        const auto bytes = juce::jmin ((std::uint32_t) midiBytesEachWay, block.request.midiBytes.load());
        // Each record is a 4-byte position, a 2-byte size and then the data, with no padding,
        // hence the memcpy. A 3-byte note-on takes 9 bytes, so the record after it starts at 9.
        for (std::uint32_t at = 0; at + 6 <= bytes;)
        {
            std::uint32_t position = 0;
            std::uint16_t size = 0;
            std::memcpy (&position, block.midiIn + at, 4);
            std::memcpy (&size, block.midiIn + at + 4, 2);
            at += 6;
            // at has not passed bytes here, so the subtraction cannot wrap. A bad size ends the
            // reading, as the start of the next record is then unknown; the events already read
            // are kept.
            if (size == 0 || size > bytes - at)
                break;
            midiIn.addEvent (block.midiIn + at, size, (int) juce::jmin (position, (std::uint32_t) numSamples - 1));
            at += size;
        }
    }

    std::uint32_t writeMidiOut (SharedBlock& block, int numSamples)
    {
        std::uint32_t at = 0;
        // processBlock leaves the plug-in's output in the buffer that brought its input, so midiIn
        // holds the outgoing events by now.
        for (const auto event : midiIn)
        {
            // The size field has 16 bits, so a longer event is skipped, as is one that no longer
            // fits; a shorter one after it may still go in.
            if (event.numBytes <= 0 || event.numBytes > 0xffff ||
                at + 6 + (std::uint32_t) event.numBytes > midiBytesEachWay)
                continue;
            const auto position = (std::uint32_t) juce::jlimit (0, numSamples - 1, event.samplePosition);
            const auto size = (std::uint16_t) event.numBytes;
            std::memcpy (block.midiOut + at, &position, 4);
            std::memcpy (block.midiOut + at + 4, &size, 2);
            std::memcpy (block.midiOut + at + 6, event.data, size);
            at += 6 + size;
        }
        return at;
    }

    void stopProcessing()
    {
        // The flag goes up before the wake-up, so a woken thread finds it set. The serial does not
        // change, so a wake-up that comes just before the thread sleeps is missed, and the sleep's
        // time limit then brings it back to the flag.
        stopping.store (true);
        wakeWaiters (memory.get().requestSerial);
        if (processing.joinable())
            processing.join();
    }

    juce::AudioPluginFormatManager& formats;
    const ChildFaults& faults;
    ControlChannel channel;
    SharedMemory memory;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    // Declared after plugin, so it is destroyed first: an editor must not outlive its processor.
    std::unique_ptr<EditorWindow> editorWindow;
    // Guards plugin and prepared between the threads, and keeps prepare, release and changes of
    // state or program out of a running block.
    std::mutex processLock;
    bool prepared = false;
    std::array<float*, maxChannels> channelPointers{};
    juce::MidiBuffer midiIn;
    // What the program was last told, kept by the message thread alone.
    std::vector<float> lastValues;
    int lastLatency = 0, lastProgram = 0;
    std::atomic<bool> stopping{false};
    std::atomic<double> preparedRate{0.0}; // 0 offline: blocks come as fast as they are made
    std::thread processing;
};
} // namespace

namespace
{
// A signal handler is given no context by the caller, so it reaches the block through this
// pointer, which is null until tellTheProgramOfFatalSignals has run.
SharedBlock* blockOfThisChild = nullptr;

extern "C" void noteFatalSignal (int signal)
{
    // Only what is safe in a signal handler: an atomic store and the futex wake-up. The
    // handler was reset on entry, so raising the signal again ends the process as it would have.
    if (blockOfThisChild != nullptr)
    {
        // Stored before the wake-up: replySerial stays unchanged, so the flag is what tells a
        // woken program why.
        blockOfThisChild->childFailed.store (1);
        wakeWaiters (blockOfThisChild->replySerial);
    }
    ::raise (signal);
}

/** A stack for the signal handler on the calling thread, so that a plug-in that overflows
    its stack is still told of. One for each of the child's two threads. */
void useSignalStack (std::array<char, 64 * 1024>& stack)
{
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    ::sigaltstack (&alternate, nullptr);
}

void tellTheProgramOfFatalSignals (SharedBlock& block)
{
    // Set before the handlers are installed, so that a signal one of them takes finds the block.
    blockOfThisChild = &block;
    static std::array<char, 64 * 1024> messageThreadStack;
    useSignalStack (messageThreadStack);

    struct sigaction action
    {
    };
    action.sa_handler = noteFatalSignal;
    // SA_RESETHAND restores the default action on entry, SA_NODEFER lets the raised signal act at
    // once inside the handler, and SA_ONSTACK runs it on the alternate stack, as an overflowed
    // stack would leave it no room.
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset (&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction (signal, &action, nullptr);
}
} // namespace

int runIsolatedChild (juce::AudioPluginFormatManager& formats, const ChildFaults& faults)
{
    // A program that dies without closing the socket (SIGKILL) takes this child with it.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is armed only by the call above, so a program that ended before it would go
    // unnoticed. An orphaned child is usually handed to process 1 by then.
    if (::getppid() == 1)
        return 1;
    ChildServer server (formats, faults);
    return server.run();
}
} // namespace tevalon::isolation
