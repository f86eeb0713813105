#include "zentrova/PlayCommand.h"

#include "zentrova/GraphFile.h"
#include "zentrova/HostCommands.h"
#include "zentrova/OutputChecks.h"
#include "zentrova/StderrLogDestination.h"
#include "zentrova/StopSignals.h"

#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/engines/ZentrovaObjectFactory.h>
#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/graph/AudioGraph.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/platform/sim/foundation/RunLoop.h>
#include <zentrova/platform/sim/hardware/AudioHardware.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <thread>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

namespace zentrova::host {

namespace {

constexpr const char* kEngineID = "play";

bool readGraph(const std::string& path, ZVAnyMap& graph, std::ostream& err) {
    std::string error;
    if (GraphFile::read(path, graph, error))
        return true;
    err << "zentrova: " << error << "\n";
    return false;
}

// What can be known about --out before anything plays: a WAV file's name (the speaker writes WAV
// data only), nothing but a file at the name, and not the file --in names, which the play would
// replace while still reading it. False with `error` saying which.
bool checkOutput(const PlayOptions& options, std::string& error) {
    const std::string& path = options.outputWav;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "wav") {
        error = "cannot write '" + path + "': play writes WAV files only (name it .wav)";
        return false;
    }
    // The folder is checked as a render checks its outputs' folders, before the device starts.
    if (!checkOutputCanBeMade(path, error) || !checkOutputCanBeReplaced(path, error))
        return false;
    return options.inputWav.empty() || checkOutputIsNoInput(path, {options.inputWav}, error);
}

// The engine's graph, to watch it process blocks; null when it cannot be found.
AudioGraph* findGraph(const ZVAny& id) {
    try {
        const std::optional<ZentrovaObject*> object =
            ZentrovaObjectStore::getInstance().findObjectByID(ZVAny::convert<std::string>(id));
        return object ? dynamic_cast<AudioGraph*>(*object) : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

int runPlay(const PlayOptions& options, std::ostream& out, std::ostream& err) {
    if (options.graphFile.empty()) {
        err << "zentrova: play needs --graph FILE\n";
        return kExitUsage;
    }
    if (options.inputWav.empty() && !(options.seconds > 0.0)) {
        err << "zentrova: play needs --seconds N unless --in names a WAV file\n";
        return kExitUsage;
    }
    if (!std::isfinite(options.seconds) || options.seconds < 0.0) {
        err << "zentrova: --seconds must be a positive number\n";
        return kExitUsage;
    }
    sim::AudioHardwareSettings settings;
    if (!options.inputWav.empty()) {
        std::string error;
        // The codec its name gives, as render reads it (a name of no codec is read as WAV), so a
        // file that is not what its name says gets render's answer. The microphone reads WAV only.
        Codec codec = Codec::WAV;
        try {
            const std::string extension = std::filesystem::path(options.inputWav).extension().string();
            if (extension.size() > 1)
                codec = codecFromFileExtension(extension.substr(1));
        } catch (const std::invalid_argument&) {
        }
        // A FIFO is read as a stream, once, by the device; opening it here as well would take its
        // writer's reader away between the two. A device or a socket is no WAV stream.
        mode_t type = 0;
        const std::string what = describeNonRegularFile(options.inputWav, &type);
        if (!what.empty() && type != S_IFDIR && type != S_IFIFO) {
            err << "zentrova: cannot read '" << options.inputWav << "': it is " << what
                << "; play reads a WAV file or a FIFO\n";
            return kExitUsage;
        }
        if (type != S_IFIFO && !GraphFile::checkInput(options.inputWav, codec, error)) {
            err << "zentrova: " << error << "\n";
            return kExitUsage;
        }
        if (codec != Codec::WAV) {
            err << "zentrova: '" << options.inputWav << "' holds " << (codec == Codec::MP3 ? "MP3" : "Ogg Vorbis")
                << " audio: play's microphone reads WAV files only (render reads MP3 and Ogg inputs)\n";
            return kExitUsage;
        }
        warnOfShortWav(options.inputWav, err);
        settings.input = sim::AudioHardwareSettings::Input::Wav;
        settings.inputPath = options.inputWav;
        // A FIFO nobody writes to yet is waited for until the first stop signal.
        settings.inputStopDescriptor = StopSignals::descriptor();
    } else if (options.sineHz > 0.0) {
        settings.input = sim::AudioHardwareSettings::Input::Sine;
        settings.sineHz = options.sineHz;
    }
    if (!options.outputWav.empty()) {
        std::string error;
        if (!checkOutput(options, error)) {
            err << "zentrova: " << error << "\n";
            return kExitUsage;
        }
        settings.output = sim::AudioHardwareSettings::Output::Wav;
        settings.outputPath = options.outputWav;
        // A signal while the speaker's file is pushed to the disk still keeps it from its name.
        settings.outputStopCheck = [] { return StopSignals::received() != 0; };
    }
    // Fast play steps the device from here, as fast as the graph allows, so that it stops exactly
    // where the input ends instead of racing on with silence while the engine stops.
    const bool fast = options.pacing == "fast";
    if (fast)
        settings.pacing = sim::AudioHardwareSettings::Pacing::Stepped;
    else if (options.pacing != "clocked") {
        err << "zentrova: --pacing must be clocked or fast\n";
        return kExitUsage;
    }
    std::shared_ptr<sim::AudioHardware> device;
    try {
        device = std::make_shared<sim::AudioHardware>(settings);
    } catch (const std::exception& e) {
        // A stop that ended the wait for the input is the signal's, not the input's fault.
        if (const int signal = StopSignals::received(); signal != 0) {
            err << "zentrova: play stopped by " << StopSignals::name(signal) << " after 0.00 s of audio"
                << (options.outputWav.empty() ? "" : "; no output file written") << "\n";
            return StopSignals::exitStatus(signal);
        }
        err << "zentrova: " << e.what() << "\n";
        return kExitUsage;
    }
    ZVAnyMap graph;
    if (!readGraph(options.graphFile, graph, err))
        return kExitUsage;

    const Result<std::string> started = Zentrova::initialize(ZVAnyMap());
    if (started.isError()) {
        err << "zentrova: could not start the SDK: " << started.error().message << "\n";
        return kExitUsage;
    }
    sim::AudioHardware::install(device);
    // Until the play runs, a failure is reported once, with what the library logged about it.
    StderrLogDestination* log = StderrLogDestination::installed();
    if (log != nullptr)
        log->holdErrors();
    const bool microphone = settings.input != sim::AudioHardwareSettings::Input::Silence;
    const ZVAnyMap description{
        {"type", ZVAny("Zentrova.Realtime")},
        {"id", ZVAny(kEngineID)},
        {"config", ZVAny(ZVAnyMap{{"microphoneEnabled", ZVAny(microphone)}, {"graph", ZVAny(graph)}})},
    };
    // A graph file is written by a person: a mistake in it is refused by name before anything plays.
    ZentrovaSDK::setStrictReading(true);
    std::vector<std::string> warnings;
    if (const std::optional<int> refused =
            GraphFile::check(description, options.graphFile, {"the speaker"}, err, warnings))
        return *refused;
    // The device gives the graph one bus each way: its microphone and its speaker.
    for (const char* side : {"input", "output"})
        if (const double buses = GraphFile::busCount(graph, side); buses != 1 && GraphFile::usesBuses(graph, side)) {
            err << "zentrova: " << GraphFile::busesNotGiven(options.graphFile, side, buses, 1, "play") << "\n";
            return kExitUsage;
        }
    GraphFile::warn(err, options.graphFile, warnings);
    const Result<std::string> created = Zentrova::createEngine(description);
    if (created.isError()) {
        // A graph that cannot be built is the file's fault, as it was before the engine failed with it.
        const bool graphFailed = created.error().message.rfind("Could not create engine: Could not create audio graph", 0) == 0;
        if (graphFailed)
            return GraphFile::reportBuildFailure(err, options.graphFile, created.error().message);
        reportFailure(err, created.error().message);
        return kExitRequestFailed;
    }
    const Result<ZVAny> graphID = Zentrova::getValue(kEngineID, "graph");
    if (graphID.isError()) {
        reportFailure(err, "the graph in '" + options.graphFile + "' could not be built");
        (void)Zentrova::destroyEngine(kEngineID);
        return kExitUsage;
    }
    const Result<ZVAny> running = Zentrova::callAction(kEngineID, "start", ZVAnyMap());
    if (running.isError()) {
        reportFailure(err, running.error().message);
        (void)Zentrova::destroyEngine(kEngineID);
        return kExitRequestFailed;
    }
    AudioGraph* const audioGraph = findGraph(graphID.value());
    // Held until a block went through the graph: a graph that cannot process one is said in one
    // line of the play's own, not also in the lines the nodes logged on the way.
    bool holding = log != nullptr;
    auto graphFailed = [&] { return audioGraph != nullptr && audioGraph->getFailedBlockCount() != 0; };

    // The engine's timers live on this thread's run loop: run it while the device plays.
    const uint64_t wanted = options.seconds > 0.0
                                ? static_cast<uint64_t>(std::llround(options.seconds * device->sampleRate()))
                                : UINT64_MAX;
    sim::RunLoop& loop = sim::RunLoop::current();
    auto done = [&] {
        return StopSignals::received() != 0 || (options.seconds == 0.0 && device->inputFinished()) ||
               device->framesRendered() >= wanted || graphFailed() || device->outputFailed();
    };
    while (!done()) {
        if (holding && device->framesRendered() != 0 && !graphFailed()) {
            log->releaseErrors();
            holding = false;
        }
        if (fast) {
            // The unit starts on the engine's queue: until then there is nothing to step.
            if (device->isRunning())
                device->runCycles(1);
            loop.runUntilIdle();
        } else {
            loop.runForSeconds(0.005);
        }
    }

    // A signal that comes after the play ended stops nothing.
    int stoppedBy = StopSignals::received();
    // The graph's first failed block ends the play: what follows would be silence passing for it.
    const bool failed = graphFailed();
    const std::string graphFailure = failed ? audioGraph->takeBlockFailure() : std::string();
    // What the speaker wrote is only the part played before the signal or the failure: its private
    // file goes, and nothing under --out passes for the whole play.
    if (stoppedBy != 0 || failed)
        device->discardOutput();

    // The stop waits for one more device block to acknowledge it; a stepped device needs a hand.
    std::atomic<bool> stopping{true};
    std::thread stepper;
    if (fast)
        stepper = std::thread([&] {
            while (stopping.load() && device->isRunning()) {
                device->runCycles(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    const Result<ZVAny> stopped = Zentrova::callAction(kEngineID, "stop", ZVAnyMap());
    stopping.store(false);
    if (stepper.joinable())
        stepper.join();
    // As serve and rpc end: a take of a recorder in the graph is saved or kept, said in a line.
    const bool everyTakeSaved = saveOrKeepEveryTake(err);
    const Result<void> destroyed = Zentrova::destroyEngine(kEngineID);
    sim::AudioHardware::install(nullptr);
    // The speaker's file is closed, and put in place or removed, when the device stops.
    device->stop();
    if (failed) {
        const std::vector<std::string> logged =
            holding ? log->takeReport(graphFailure) : std::vector<std::string>{graphFailure};
        // Formats no node takes are said as render says them; the microphone is stereo, so there
        // is no mono play to point to. Another failure is said as it is:
        // the formats its nodes then logged only follow from it.
        const bool formats = GraphFile::describeNegotiationFailure(graphFailure) ||
                             graphFailure.find("refused the formats it was given: ") != std::string::npos;
        if (formats && GraphFile::reportNegotiationFailure(err, options.graphFile, logged, graphFailure,
                                                           "; play's microphone is stereo: render mono files instead"))
            return kExitUsage;
        err << "zentrova: the graph in '" << options.graphFile << "' could not process a block: "
            << (graphFailure.empty() ? "its cause was not told" : graphFailure) << "\n";
        // A block the graph cannot take is a mistake in the graph file, as render says of it.
        return kExitUsage;
    }
    if (holding)
        log->releaseErrors();
    // A signal during the stop kept the speaker's file from its name.
    if (stoppedBy == 0 && StopSignals::received() != 0 && !device->outputFailure().empty())
        stoppedBy = StopSignals::received();
    if (stoppedBy != 0) {
        const double played = double(device->framesRendered()) / device->sampleRate();
        err << "zentrova: play stopped by " << StopSignals::name(stoppedBy) << " after " << std::fixed
            << std::setprecision(2) << played << " s of audio"
            << (options.outputWav.empty() ? "" : "; no output file written") << "\n";
        return StopSignals::exitStatus(stoppedBy);
    }
    // A speaker's file that lost audio is no recording of the play: none is left, and the play failed.
    if (const std::string failure = device->outputFailure(); !failure.empty()) {
        err << "zentrova: " << failure << "\n";
        return kExitRequestFailed;
    }
    out << "{\"frames\":" << device->framesRendered() << ",\"missedDeadlines\":" << device->missedDeadlines()
        << ",\"sampleRate\":" << device->sampleRate() << "}\n";
    if (stopped.isError() || destroyed.isError()) {
        err << "zentrova: " << (stopped.isError() ? stopped.error().message : destroyed.error().message) << "\n";
        return kExitRequestFailed;
    }
    return everyTakeSaved ? kExitSuccess : kExitRequestFailed;
}

} // namespace zentrova::host
