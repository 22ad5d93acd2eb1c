// Placeholder until the node's side lands: every creation fails.
#include "IsolatedPluginInstance.h"

namespace tevalon
{
struct IsolatedPluginInstance::Loaded
{
};
class IsolatedChildLink
{
};

std::unique_ptr<IsolatedPluginInstance> IsolatedPluginInstance::create (const juce::PluginDescription&, double, int,
                                                                        juce::String& errorText, const juce::File&)
{
    errorText = "not built yet";
    return {};
}
IsolatedPluginInstance::~IsolatedPluginInstance() = default;
ChildOutcome IsolatedPluginInstance::getOutcome() const noexcept { return ChildOutcome::running; }
juce::String IsolatedPluginInstance::outcomeText() const { return {}; }
juce::int64 IsolatedPluginInstance::getLateBlockCount() const noexcept { return 0; }
bool IsolatedPluginInstance::restart() { return false; }
bool IsolatedPluginInstance::showEditor (const juce::String&) { return false; }
void IsolatedPluginInstance::hideEditor() {}
bool IsolatedPluginInstance::isEditorShowing() const noexcept { return false; }
void IsolatedPluginInstance::fillInPluginDescription (juce::PluginDescription&) const {}
const juce::String IsolatedPluginInstance::getName() const { return {}; }
void IsolatedPluginInstance::prepareToPlay (double, int) {}
void IsolatedPluginInstance::releaseResources() {}
void IsolatedPluginInstance::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
bool IsolatedPluginInstance::isBusesLayoutSupported (const BusesLayout&) const { return false; }
double IsolatedPluginInstance::getTailLengthSeconds() const { return 0; }
bool IsolatedPluginInstance::acceptsMidi() const { return false; }
bool IsolatedPluginInstance::producesMidi() const { return false; }
bool IsolatedPluginInstance::pluginHasEditor() const noexcept { return false; }
int IsolatedPluginInstance::getNumPrograms() { return 1; }
int IsolatedPluginInstance::getCurrentProgram() { return 0; }
void IsolatedPluginInstance::setCurrentProgram (int) {}
const juce::String IsolatedPluginInstance::getProgramName (int) { return {}; }
void IsolatedPluginInstance::getStateInformation (juce::MemoryBlock&) {}
void IsolatedPluginInstance::setStateInformation (const void*, int) {}
void IsolatedPluginInstance::setNonRealtime (bool) noexcept {}
juce::File defaultPluginHostExecutable() { return {}; }
} // namespace tevalon
