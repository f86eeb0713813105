// A request head from a stranger: parsed (a refused head may throw, nothing else may go wrong; what
// passes has no folded line and none of the headers that must come once twice), looked up, tested for an upgrade, answered with a response that carries its headers back, and
// matched against the control server's route templates.
#include <zentrova/network/http/HttpRequest.h>
#include <zentrova/network/http/HttpResponse.h>
#include <zentrova/network/http/RoutePattern.h>

#include "FuzzCheck.h"

#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

using zentrova::http::HttpRequest;
using zentrova::http::HttpResponse;
using zentrova::http::RoutePattern;

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Every line of the head is free of CR and LF, and the head has exactly the lines it should.
void checkHead(const HttpResponse& response) {
    const std::string head = response.toHeaderString();
    FUZZ_CHECK(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0);
    size_t lines = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            break;
        const std::string line = head.substr(start, end - start);
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        FUZZ_CHECK(line.find('\0') == std::string::npos);
        ++lines;
        start = end + 2;
    }
    FUZZ_CHECK(start == head.size());
    const bool computedLength = !response.chunkProvider && !response.body.empty() &&
                                response.headers.find("Content-Length") == response.headers.end();
    FUZZ_CHECK(lines == 1 + response.headers.size() + (computedLength ? 1 : 0) + 1);
}

const RoutePattern& route(int which) {
    static const RoutePattern health("/health");
    static const RoutePattern download("/assets/{type:system|user|output}/{filepath:.+}");
    static const RoutePattern upload("/assets/{type:system|user|output}");
    return which == 0 ? health : which == 1 ? download : upload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    HttpRequest request;
    try {
        request = HttpRequest::parseHttpRequest(in);
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    in.clear();
    const std::string rest{std::istreambuf_iterator<char>(in), {}};

    std::map<std::string, int> singles;
    for (const auto& [name, value] : request.headers) {
        FUZZ_CHECK(name.empty() || (name.front() != ' ' && name.front() != '\t'));
        const std::string key = upper(name);
        if (key == "CONTENT-LENGTH" || key == "TRANSFER-ENCODING" || key == "HOST" || key == "ORIGIN" ||
            key == "AUTHORIZATION")
            FUZZ_CHECK(++singles[key] == 1);
        FUZZ_CHECK(request.hasHeader(name) && request.hasHeader(upper(name)));
        const std::string found = request.getHeader(upper(name));
        // The first name in byte order that matches without case may be another spelling.
        if (found != value)
            FUZZ_CHECK(request.headers.size() > 1);
    }
    const bool upgrade = request.isWebSocketUpgrade();
    FUZZ_CHECK(!upgrade || (request.method == "GET" && request.contentLength == 0));

    HttpResponse response;
    response.statusMessage = request.path;
    response.headers = request.headers;
    response.body.assign(rest.begin(), rest.end());
    checkHead(response);
    HttpResponse::handleCORS({{"*"}, request.version, request.getHeader("Origin"), true, 600}, request, response);
    checkHead(response);
    HttpResponse::handleCORS({{request.getHeader("Origin")}, "GET", "X", false, -1}, request, response);
    checkHead(response);

    for (int i = 0; i < 3; ++i) {
        std::map<std::string, std::string> params;
        if (route(i).match(request.path, params)) {
            FUZZ_CHECK(request.path.size() <= RoutePattern::kMaxTargetLength);
            FUZZ_CHECK(params.size() == route(i).paramNames.size());
            if (i > 0) {
                const std::string& type = params["type"];
                FUZZ_CHECK(type == "system" || type == "user" || type == "output");
            }
        }
    }
    return 0;
}
