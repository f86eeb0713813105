// A WebSocket server for the peer scripts: echoes every message, serves a few test routes and
// reports what happens on stdout, one line per event ("PORT 40123", "OPEN 3 /echo", ...), and the
// server's warnings and errors as "LOG <text>".
//
//   zentrova_test_server [--tls CERT KEY] [--head-timeout-ms N] [--idle-timeout-ms N]
//                        [--ping-interval-ms N] [--pong-timeout-ms N] [--max-message N]
//                        [--max-connections N] [--max-connection-share X] [--max-send-queue N]
//                        [--body-timeout-ms N] [--min-body-rate N]
//
// Text messages starting with "close:" make the server close that session with the status code
// that follows. Routes: GET /hello, POST /upload (answers "<size> <sha1>", whole or streamed),
// GET /chunked (a chunked body), GET /throw (a handler that throws), POST /silent (takes a large
// body and never answers), GET /later (a chunked body with nothing to send for its first 2 s).
// Every route handler reports "HTTP <method> <path>" first.
// WebSocket paths starting with "/forbidden" are refused. SIGTERM or SIGINT stops it.
#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/network/websocket/WebSocketServer.h>
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

using namespace zentrova;

namespace {

// Held for one whole line at a time, because the network thread reports events while main reports
// the start and stop; without it, pieces of two lines could mix.
std::mutex outputMutex;

void report(const std::string& line) {
    std::lock_guard lock(outputMutex);
    // std::endl flushes after each event. Output to a pipe is otherwise buffered in blocks, and a
    // script waiting for the PORT line could wait forever.
    std::cout << line << std::endl;
}

// The server's warnings and errors, as event lines.
class ReportingLog : public logging::LogDestination {
public:
    void log(logging::LogLevel, const std::string& message) override { report("LOG" + message); }
};

std::string hex(const unsigned char* bytes, unsigned int n) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
        // High four bits first, then the low four, so every byte gives exactly two digits: 0xA7
        // gives 10 and 7, written "a7".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Incremental SHA-1 of an upload, so that a streamed body is never held whole.
class Digest {
public:
    // The digest owns context_ and the destructor frees it once, so an object must not be copied.
    // The upload route keeps to this with a local object or a shared_ptr.
    Digest() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha1(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(context_); }
    void update(const std::vector<uint8_t>& bytes) {
        EVP_DigestUpdate(context_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // Closes the hash, so it may be called once and no update() may follow. Returns the byte
    // count, a space and 40 hex digits: for "abc", "3 a9993e364706816aba3e25717850c26c9cd0d89d".
    std::string finish() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(context_, digest, &n);
        return std::to_string(size_) + " " + hex(digest, n);
    }

private:
    EVP_MD_CTX* context_;
    uint64_t size_ = 0;
};

http::HttpResponse textResponse(const std::string& text) {
    return http::HttpResponse::ok(text, "text/plain");
}

// Reports each request that reaches a route before the route sees it.
websocket::WebSocketServer::HttpHandler reported(websocket::WebSocketServer::HttpHandler handler) {
    // The handler is captured by value because the returned function outlives this call.
    return [handler](http::HttpRequest& request, http::HttpResponse& response,
                     const websocket::WebSocketServer::RouteParameters& parameters) {
        // Comes before the handler runs, so that even a route that throws leaves its HTTP line.
        report("HTTP " + request.method + " " + request.path);
        handler(request, response, parameters);
    };
}

void addRoutes(const websocket::WebSocketServer& server) {
    server.onHttpRequest(http::HttpMethod::GET, "/hello",
                         reported([](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response = textResponse("hello");
                         }));
    server.onHttpRequest(http::HttpMethod::GET, "/later",
                         reported([](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response.headers["Transfer-Encoding"] = "chunked";
                             // The waiting time is fixed when the request arrives and belongs to
                             // that response alone.
                             const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                             // Kept behind a shared_ptr so that the provider, whose captures are
                             // const, can still count, and copies of it share one count. The count
                             // ends up in the body, where a script can see how often the provider
                             // was asked: four early calls and one after the 2 s give "asked 5
                             // times".
                             auto calls = std::make_shared<uint64_t>(0);
                             response.chunkProvider = [ready, calls](std::vector<uint8_t>& chunk) {
                                 ++*calls;
                                 if (std::chrono::steady_clock::now() < ready)
                                     return true; // nothing yet, more to come
                                 const std::string text = "asked " + std::to_string(*calls) + " times";
                                 chunk.assign(text.begin(), text.end());
                                 // False ends the body, and the chunk filled in the same call is
                                 // its last data.
                                 return false;
                             };
                         }));
    server.onHttpRequest(http::HttpMethod::GET, "/throw",
                         reported([](http::HttpRequest&, http::HttpResponse&, const auto&) {
                             // Thrown before the response is touched, so nothing of an answer has
                             // been prepared here.
                             throw std::runtime_error("this route always fails");
                         }));
    server.onHttpRequest(http::HttpMethod::POST, "/silent",
                         reported([](http::HttpRequest& request, http::HttpResponse&, const auto&) {
                             // Keeps the request and never answers: the server's idle limit ends it.
                             request.onBodyChunk = [](const std::vector<uint8_t>&, bool) { return true; };
                         }));
    server.onHttpRequest(http::HttpMethod::GET, "/chunked",
                         reported([](http::HttpRequest&, http::HttpResponse& response, const auto&) {
                             response.headers["Content-Type"] = "text/plain";
                             response.headers["Transfer-Encoding"] = "chunked";
                             // Made anew in each request, so parallel downloads each count from 0
                             // and get the same body.
                             auto next = std::make_shared<int>(0);
                             response.chunkProvider = [next](std::vector<uint8_t>& chunk) {
                                 // Chunks of 1, 2, ... 40 lines, 400 chunks in all.
                                 const int i = (*next)++;
                                 // The line count follows i % 40: chunk 0 has 1 line, chunk 39 has
                                 // 40 and chunk 40 has 1 again. Ten such rounds of 820 lines make
                                 // 8200 lines in all.
                                 for (int line = 0; line <= i % 40; ++line) {
                                     const std::string text = "chunk " + std::to_string(i) + " line " +
                                                              std::to_string(line) + "\n";
                                     chunk.insert(chunk.end(), text.begin(), text.end());
                                 }
                                 // The counter has already moved on: the call that writes chunk
                                 // 399 sees 400 here and returns false along with its data.
                                 return *next < 400;
                             };
                         }));
    server.onHttpRequest(
        http::HttpMethod::POST, "/upload",
        reported([](http::HttpRequest& request, http::HttpResponse& response, const auto&) {
            // The whole body is already present when its size matches the declared length, which
            // includes an empty upload with length 0. Otherwise the rest is taken through the
            // callbacks below.
            if (request.body.size() == request.contentLength) {
                Digest digest;
                digest.update(request.body);
                response = textResponse(digest.finish() + " whole");
                return;
            }
            // Both callbacks run after this handler has returned, so they share the hash and the
            // piece count through shared_ptr. The last callback to go frees them.
            auto digest = std::make_shared<Digest>();
            auto pieces = std::make_shared<int>(0);
            request.onBodyChunk = [digest, pieces](const std::vector<uint8_t>& chunk, bool) {
                digest->update(chunk);
                ++*pieces;
                return true;
            };
            // Copied out of the request, so that the completion callback does not hold a reference
            // to it.
            auto send = request.sendResponse;
            // Ends a streamed upload exactly one way: a failure is only reported and sends no
            // answer, while success finishes the hash and sends the answer with the number of
            // pieces received.
            request.onBodyComplete = [digest, pieces, send](bool success, const std::string& error) {
                if (!success) {
                    report("UPLOAD-FAILED " + error);
                    return;
                }
                send(textResponse(digest->finish() + " streamed " + std::to_string(*pieces)));
            };
        }));
}

} // namespace

int main(int argc, char** argv) {
    std::string certificate, key;
    websocket::WebSocketServer::Limits limits;
    uint64_t pingIntervalMs = 4000, pongTimeoutMs = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps i onto the option's value, so the loop does not read it as an option. Each caller
        // checks i + 1 < argc first; an option at the end without its value falls through to the
        // last branch and exits with 2.
        auto number = [&] { return std::stoull(argv[++i]); };
        if (arg == "--tls" && i + 2 < argc) {
            certificate = argv[++i];
            key = argv[++i];
        } else if (arg == "--head-timeout-ms" && i + 1 < argc) {
            limits.headTimeout = std::chrono::milliseconds(number());
        } else if (arg == "--idle-timeout-ms" && i + 1 < argc) {
            limits.httpIdleTimeout = std::chrono::milliseconds(number());
        } else if (arg == "--ping-interval-ms" && i + 1 < argc) {
            pingIntervalMs = number();
        } else if (arg == "--pong-timeout-ms" && i + 1 < argc) {
            pongTimeoutMs = number();
        } else if (arg == "--max-message" && i + 1 < argc) {
            limits.maxMessageBytes = number();
        } else if (arg == "--max-connections" && i + 1 < argc) {
            limits.maxConnections = number();
        } else if (arg == "--max-connection-share" && i + 1 < argc) {
            // Read as a floating-point value, since number() takes whole numbers only.
            limits.maxConnectionShare = std::stod(argv[++i]);
        } else if (arg == "--max-send-queue" && i + 1 < argc) {
            limits.maxSendQueueBytes = number();
        } else if (arg == "--body-timeout-ms" && i + 1 < argc) {
            limits.bodyTimeout = std::chrono::milliseconds(number());
        } else if (arg == "--min-body-rate" && i + 1 < argc) {
            limits.minBodyBytesPerSecond = number();
        } else {
            std::cerr << "unknown argument: " << arg << "\n";
            return 2;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Must come before start(). sigwait() below needs the signals blocked, and in a thread that
    // did not block them the default action would end the process without stop(). A signal that
    // arrives during startup stays pending until sigwait() takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // inherited by the network thread

    // Declared before the server so that it is destroyed after it; the logger holds only a pointer
    // to it.
    ReportingLog log;
    websocket::logger.setLogLevel(logging::LogLevel::Warning);
    websocket::logger.setLogDestination(&log);

    std::unique_ptr<websocket::WebSocketServer> server;
    // Port 0 lets the system choose a free port, so several test servers can run side by side. An
    // empty certificate means --tls was not given.
    if (certificate.empty())
        server = std::make_unique<websocket::WebSocketServer>("127.0.0.1", 0);
    else
        server = std::make_unique<websocket::WebSocketServer>("127.0.0.1", 0, certificate, key);
    server->setLimits(limits);
    addRoutes(*server);
    // Searching from position 0 makes this a prefix test: "/forbidden" and "/forbidden/x" are
    // refused, "/a/forbidden" is accepted.
    server->onValidateWebSocketPath([](const std::string& path) { return path.rfind("/forbidden", 0) != 0; });
    // Sets up each session before its events arrive. The ping settings are captured by reference,
    // which holds because they are locals of main declared before the server.
    server->onNewSession([&](websocket::WebSocketSession& base) {
        auto& session = static_cast<websocket::WebSocketServerSession&>(base);
        const uint32_t id = session.getSessionId();
        session.pingIntervalMs = pingIntervalMs;
        session.pongTimeoutMs = pongTimeoutMs;
        report("NEW " + std::to_string(id));
        // Refers to the session that stores this handler, so the session must be alive when it
        // runs. The close and error handlers copy just the id and do not need it.
        session.onOpenHandler = [&session, id] {
            report("OPEN " + std::to_string(id) + " " + session.getPath());
        };
        session.onCloseHandler = [id] { report("CLOSE " + std::to_string(id)); };
        session.onErrorHandler = [id](const std::string& text) {
            report("ERROR " + std::to_string(id) + " " + text);
        };
        session.onMessageHandler = [&session, id](const std::vector<uint8_t>& payload, bool isText) {
            report("MESSAGE " + std::to_string(id) + " " + (isText ? "text " : "binary ") +
                   std::to_string(payload.size()));
            const std::string text(payload.begin(), payload.end());
            // Only text messages can ask for a close; a binary one with the same bytes is echoed.
            if (isText && text.rfind("close:", 0) == 0) {
                const int code = std::stoi(text.substr(6));
                // A close frame carries its status code high byte first: "close:1001" gives
                // 0x03E9, sent as the bytes 3 and 233.
                session.close({static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF)});
                return;
            }
            session.send(payload, isText, 104857600);
        };
    });
    // Limits, routes and handlers are all in place before this, so the first connection already
    // meets them.
    server->start();
    // Read after start() to report the port really in use; for a script this line is also the sign
    // that it can connect.
    report("PORT " + std::to_string(server->getPort()));

    int received = 0;
    // Main sleeps here until SIGTERM or SIGINT arrives, while the network thread serves.
    sigwait(&signals, &received);
    server->stop();
    // Done after stop(), so that warnings raised while stopping are still printed, and before log
    // goes out of scope, so that the logger keeps no pointer to it.
    websocket::logger.setLogDestination(nullptr);
    report("STOPPED");
    return 0;
}
