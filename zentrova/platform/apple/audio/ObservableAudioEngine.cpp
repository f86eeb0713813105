/*
 * Fills one engine snapshot by reading the platform engine's running flag, then its input node
 * where allowed, then its output node. The engine and the input flag come from a single
 * observedEngine() call, and the shared pointer keeps that engine alive until the reads end.
 */
#include <zentrova/platform/apple/audio/ObservableAudioEngine.h>

#include <zentrova/platform/sim/avfaudio/AVAudioEngine.h>

namespace zentrova {

AudioEngineState ObservableAudioEngine::getState() const {
    AudioEngineState state;
    const auto [engine, inputNodeAvailable] = observedEngine();
    // Without an engine the default-constructed state is the answer, so no node is touched.
    if (engine == nullptr)
        return state;
    state.isRunning = engine->isRunning();
    // The flag must be tested before any inputNode() call, since merely asking for the node can
    // create one.
    if (inputNodeAvailable) {
        // Each field asks the engine for its input node again, as the platform's readers do.
        state.voiceProcessingEnabled = engine->inputNode()->isVoiceProcessingEnabled();
        state.inputNodeLatency = engine->inputNode()->latency();
        state.inputNodeNumberOfInputs = engine->inputNode()->numberOfInputs();
        state.inputNodeNumberOfOutputs = engine->inputNode()->numberOfOutputs();
        const auto in = engine->inputNode()->inputFormatForBus(0);
        state.inputNodeInputSampleRate = in->sampleRate();
        state.inputNodeInputChannelCount = in->channelCount();
        const auto out = engine->inputNode()->outputFormatForBus(0);
        state.inputNodeOutputSampleRate = out->sampleRate();
        state.inputNodeOutputChannelCount = out->channelCount();
    }
    // The output side is read whether or not the engine is running; bus 0 is the bus whose formats
    // are compared.
    const auto output = engine->outputNode();
    state.outputNodeLatency = output->latency();
    state.outputNodeNumberOfInputs = output->numberOfInputs();
    state.outputNodeNumberOfOutputs = output->numberOfOutputs();
    const auto in = output->inputFormatForBus(0);
    state.outputNodeInputSampleRate = in->sampleRate();
    state.outputNodeInputChannelCount = in->channelCount();
    const auto out = output->outputFormatForBus(0);
    state.outputNodeOutputSampleRate = out->sampleRate();
    state.outputNodeOutputChannelCount = out->channelCount();
    return state;
}

} // namespace zentrova
