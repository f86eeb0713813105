#pragma once

#include <zentrova/core/OutputFile.h>
#include <zentrova/core/Result.h>
#include <zentrova/objects/AssetSpaceReservation.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrova {

class AssetPathPolicy;

// What code below the engines (objects, graph, nodes, media) may ask of the running SDK without
// including it: whether start-up has completed, the SDK temporary directory, asset-path resolution
// and the file-path policy. The SDK start-up (`ZentrovaSDK`, in engines/) fills it in; the SDK's
// functions of the same names answer from here, so a host asking the SDK and a node asking here
// always get the same answer.
//
// Before start-up: not initialised, no temporary directory, asset paths come back unchanged, and
// every path is refused while the policy is on.
//
// Any thread: the flag, the policy switch and the asset policy are atomic words; the temporary
// directory is copied under a mutex (control threads only; never the audio thread).
class ZentrovaRuntime {
public:
    ZentrovaRuntime() = delete;

    // True once the SDK start-up has completed; nothing leads back.
    static bool isInitialized();
    static void setInitialized();

    // The SDK temporary directory (empty before start-up). The setter only stores the text: the
    // SDK creates the directory.
    static std::string getTemporaryDirectoryPath();
    static void setTemporaryDirectoryPath(const std::string& path);
    // The SDK temporary directory becomes the platform's (PlatformInfo), which is made only when
    // first asked for: a run that never asks for it (a render that records nothing and uses no
    // asset) makes nothing in the temporary folder. Until a setter is called again.
    static void usePlatformTemporaryDirectory();

    // The owner of the asset directories; set once at start-up and alive for the rest of the
    // process (null before).
    static void setAssetPathPolicy(const AssetPathPolicy* policy);

    // The file-path policy switch, off by default (see `ZentrovaSDK::setFilePathsRestricted`).
    static void setFilePathsRestricted(bool restricted);
    static bool areFilePathsRestricted();

    // An asset path ("@output/take.wav") resolved to its directory, refused when it leaves the
    // asset directories; any other path unchanged. Before start-up: unchanged.
    static Result<std::string> resolveFilePath(const std::string& path);

    // The one check for objects that take file paths, called as they take them: resolves an asset
    // path and, while the policy is on, refuses with "Permission denied to use file path: " + path
    // any path outside the asset directories (or the temporary directory, when temporaryFile is
    // true). Answers the path to use.
    static Result<std::string> checkFilePath(const std::string& path, bool temporaryFile = false);

    // The one limit on what the asset directories hold together ("@system", "@user", "@output";
    // ResourceLimits maxOutputBytes), for everything that stores files there: uploads, renders,
    // recordings. A write is admitted by reserving room for the most it may add, in one step with
    // the test, so writes admitted together never pass the limit together: no value and the room
    // held by `reservation` (until it is finished or destroyed, see AssetSpaceReservation) while
    // what the write adds fits beside what the directories hold and what other writes reserved,
    // else the refusal naming the setting. `bytes` is the most the write will leave in its files,
    // reserved whole also where it replaces files (the paths followed to the files the write lands
    // in): a new file is written beside the old one, which stays until the rename, so the
    // directories hold both at the write's peak. When the write is over, each name counts for the
    // file it holds and the rest goes back. With paths given, the bytes count only when one of
    // them lies inside the asset directories, and those that do are watched by the reservation. No
    // limit set: nothing is refused, but the write is still counted. A refusal is answered from the
    // account as it stands, and has the directories walked again on a thread of its own (at most
    // once in RESCAN_SECONDS), so files removed outside the server free their room for the writes
    // that come after the walk and a difference from the account is logged and corrected.
    // Any thread but the audio thread.
    static std::optional<Error> reserveAssetSpace(uint64_t bytes, const std::vector<std::string>& paths,
                                                  AssetSpaceReservation& reservation);
    // The same against the given policy's directories.
    static std::optional<Error> reserveAssetSpace(const AssetPathPolicy& policy, uint64_t bytes,
                                                  const std::vector<std::string>& paths,
                                                  AssetSpaceReservation& reservation);
    // The same for a write whose size cannot be known when it starts: it reserves nothing, and is
    // refused while what is stored and reserved already passes the limit.
    static std::optional<Error> reserveAssetSpaceOfUnknownSize(const std::vector<std::string>& paths,
                                                               AssetSpaceReservation& reservation);
    static constexpr int RESCAN_SECONDS = 10;
    // The same test without reserving: whether a write of `bytes` would fit now.
    static std::optional<Error> checkAssetSpace(uint64_t bytes, const std::vector<std::string>& paths = {});

    // The file for an output path that checkFilePath answered: while the file-path policy is on,
    // written into the asset directory that holds it (or, for files of our own making, the SDK
    // temporary directory it lies directly in) and refused when a link or a directory holds its
    // name (see filesystem::OutputFile); otherwise at the path as it stands. Not open when it
    // cannot be created.
    static filesystem::OutputFile createOutputFile(const std::string& checkedPath);
    // The bytes as a whole output file made by createOutputFile; true only when it is in place.
    // Refused (false) when the file, lying in an asset directory, would take them past the limit
    // of reserveAssetSpace; the refusal is logged and kept for
    // this thread (ResourceLimits::takeRefusal).
    static bool writeOutputFile(const std::string& checkedPath, const void* data, uint64_t size);

private:
    // Both reservations: `bytes` empty for a write of unknown size.
    static std::optional<Error> reserve(const AssetPathPolicy& policy, std::optional<uint64_t> bytes,
                                        const std::vector<std::string>& paths,
                                        AssetSpaceReservation& reservation);
};

} // namespace zentrova
