// What the server spends on a typical asset request before any file work: parsing the head and trying
// the control server's routes in their order until the download route matches.
#include <zentrova/network/http/HttpRequest.h>
#include <zentrova/network/http/RoutePattern.h>

#include <benchmark/benchmark.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using zentrova::http::HttpRequest;
using zentrova::http::RoutePattern;

namespace {

// The target carries a percent escape, a plus sign, a query string and a file path below the type
// segment, and the closing empty line ends the head. No body follows.
const std::string kHead = "GET /assets/output/session%2042/take+3.wav?v=17 HTTP/1.1\r\n"
                          "Host: 192.168.1.20:12345\r\n"
                          "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36\r\n"
                          "Accept: */*\r\n"
                          "Accept-Encoding: gzip, deflate\r\n"
                          "Range: bytes=0-1048575\r\n"
                          "Origin: http://192.168.1.20:3000\r\n"
                          "Connection: close\r\n\r\n";

void BM_ParseHead(benchmark::State& state) {
    for (auto _ : state) {
        // Parsing consumes the stream, so each iteration needs a new one; building it from kHead
        // is part of the measured time.
        std::istringstream in(kHead);
        HttpRequest request = HttpRequest::parseHttpRequest(in);
        benchmark::DoNotOptimize(request.path.data());
    }
}

void BM_ParseAndRoute(benchmark::State& state) {
    // Built once before the loop, so constructing the patterns is not timed. Order matters: the
    // first match ends the search, and /health is tried before either asset pattern.
    const std::vector<RoutePattern> routes = {
        RoutePattern("/health"),
        RoutePattern("/assets/{type:system|user|output}/{filepath:.+}"),
        RoutePattern("/assets/{type:system|user|output}"),
    };
    for (auto _ : state) {
        std::istringstream in(kHead);
        const HttpRequest request = HttpRequest::parseHttpRequest(in);
        // A new map for every request keeps captures of an earlier iteration out of this one.
        std::map<std::string, std::string> params;
        for (const auto& route : routes)
            if (route.match(request.path, params))
                break;
        // Using the size of the map keeps the matching from being optimised away.
        benchmark::DoNotOptimize(params.size());
    }
}

} // namespace

BENCHMARK(BM_ParseHead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndRoute)->Unit(benchmark::kMicrosecond);
