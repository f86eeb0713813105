// A 64 MiB multipart upload stored by the streaming parser, fed in the 8 MiB pieces the server
// reads, next to plain write(2) calls of the same content bytes in the same pieces: "vs_write" is
// the parser's throughput as a share of the plain writes'.
#include <zentrova/network/http/StreamingMultipartParser.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using zentrova::http::StreamingMultipartParser;

namespace {

constexpr std::size_t kContent = 64u * 1024 * 1024;
constexpr std::size_t kPiece = 8u * 1024 * 1024;

double plainRate = 0; // bytes per second of the plain writes

// A directory of this run, removed with what is left in it when the program ends.
const std::string& directory() {
    struct Scratch {
        std::string path;
        Scratch() {
            char pattern[] = "/tmp/zentrova-bench-multipart-XXXXXX";
            path = ::mkdtemp(pattern) ? pattern : "";
        }
        ~Scratch() {
            std::error_code ignored;
            if (!path.empty())
                std::filesystem::remove_all(path, ignored);
        }
    };
    static const Scratch scratch;
    return scratch.path;
}

const std::vector<uint8_t>& content() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kContent);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 131 + 7);
        return b;
    }();
    return bytes;
}

const std::vector<uint8_t>& body() {
    static const std::vector<uint8_t> bytes = [] {
        const std::string head = "--bench-boundary\r\nContent-Disposition: form-data; name=\"f\"; filename=\"take.wav\"\r\n"
                                 "Content-Type: audio/wav\r\n\r\n";
        const std::string tail = "\r\n--bench-boundary--\r\n";
        std::vector<uint8_t> b(head.begin(), head.end());
        b.insert(b.end(), content().begin(), content().end());
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }();
    return bytes;
}

void BM_PlainWrite(benchmark::State& state) {
    const std::string path = directory() + "/plain.bin";
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::size_t at = 0; at < kContent; at += kPiece)
            benchmark::DoNotOptimize(::write(fd, content().data() + at, std::min(kPiece, kContent - at)));
        ::close(fd);
        ::unlink(path.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    plainRate = static_cast<double>(state.iterations() * kContent) / seconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContent));
}

void BM_MultipartToDisk(benchmark::State& state) {
    const auto& bytes = body();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        {
            StreamingMultipartParser parser({directory(), "bench-boundary", kContent, false, true, {}});
            for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
                const std::size_t n = std::min(kPiece, bytes.size() - at);
                if (!parser.processChunk(bytes.data() + at, n, at + n == bytes.size()))
                    state.SkipWithError("the parser refused the body");
            }
        }
        ::unlink((directory() + "/take.wav").c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContent));
    if (plainRate > 0)
        state.counters["vs_write"] = static_cast<double>(state.iterations() * kContent) / seconds / plainRate;
}

// Several rounds each: a disk shared with other work makes single rounds noisy.
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_MultipartToDisk)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace
