// A 1 KiB file written into a folder that already holds 0 or 100,000 files, the two ways uploads
// store one: an HTTP upload's part through the streaming parser, and "uploadFile"'s whole-file
// replace. A write must not cost in proportion to what the folder holds: the folder is looked
// through for ended writers' leftovers once per process, not at every write, so both sizes should
// take about the same time (well within 10 ms of each other).
#include <zentrova/core/ConfinedDirectory.h>
#include <zentrova/core/OutputFile.h>
#include <zentrova/network/http/StreamingMultipartParser.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using zentrova::ConfinedDirectory;
using zentrova::filesystem::OutputFile;
using zentrova::http::StreamingMultipartParser;

namespace {

constexpr std::size_t kContent = 1024;

// A folder of this run holding `files` small files, made once per size and removed when the
// program ends.
const std::string& folderWith(int64_t files) {
    struct Scratch {
        std::string path;
        explicit Scratch(int64_t files) {
            char pattern[] = "/tmp/zentrova-bench-crowded-XXXXXX";
            path = ::mkdtemp(pattern) ? pattern : "";
            for (int64_t i = 0; i < files && !path.empty(); ++i) {
                const std::string name = path + "/file-" + std::to_string(i) + ".bin";
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        ~Scratch() {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
    };
    static std::map<int64_t, Scratch> folders;
    return folders.try_emplace(files, files).first->second.path;
}

const std::vector<uint8_t>& content() {
    static const std::vector<uint8_t> bytes(kContent, 0x5a);
    return bytes;
}

const std::vector<uint8_t>& body() {
    static const std::vector<uint8_t> bytes = [] {
        const std::string head = "--bench-boundary\r\nContent-Disposition: form-data; name=\"f\"; filename=\"take.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n";
        const std::string tail = "\r\n--bench-boundary--\r\n";
        std::vector<uint8_t> b(head.begin(), head.end());
        b.insert(b.end(), content().begin(), content().end());
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }();
    return bytes;
}

void BM_UploadPartIntoFolder(benchmark::State& state) {
    const std::string& folder = folderWith(state.range(0));
    const auto& bytes = body();
    for (auto _ : state) {
        StreamingMultipartParser parser({folder, "bench-boundary", kContent, false, true, {}});
        if (!parser.processChunk(bytes.data(), bytes.size(), true))
            state.SkipWithError("the parser refused the body");
    }
}

void BM_ReplaceFileInFolder(benchmark::State& state) {
    const std::string& folder = folderWith(state.range(0));
    for (auto _ : state) {
        OutputFile file = OutputFile::inDirectory(ConfinedDirectory(folder), "take.bin");
        if (!file.write(content().data(), content().size()) || !file.commit())
            state.SkipWithError("the file could not be replaced");
    }
}

BENCHMARK(BM_UploadPartIntoFolder)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReplaceFileInFolder)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
