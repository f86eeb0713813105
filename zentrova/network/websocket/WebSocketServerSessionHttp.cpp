// The one HTTP exchange a WebSocketServerSession carries when its request is not an upgrade:
// body whole or streamed to the route handler, response whole or chunked, then the connection
// closes.
#include <zentrova/network/websocket/WebSocketServerSession.h>

#include <zentrova/core/logging/WebSocketLogger.h>
#include <zentrova/engines/RepeatedLog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zentrova::websocket {

namespace {

constexpr uint64_t kMaxWholeBody = 52428800; // read whole up to this size; larger go in pieces
constexpr std::chrono::seconds kLingerAfterResponse{2};
// What a lingering connection reads at a time, only to drop it. Small: every answered connection
// lingers, and a buffer the size of a body's reads (64 KiB, zeroed) cost the server that much for
// each connection a peer holds open after its answer.
constexpr std::size_t kDrainBytes = 4096;
constexpr std::chrono::milliseconds kFirstChunkRetry{1};
constexpr std::chrono::milliseconds kLongestChunkRetry{50};
// A body source is read and written this much at a time: what one slow peer costs, whatever the
// size of the file or range it asked for.
constexpr uint64_t kSourcePieceBytes = 128 * 1024;

// Moves up to n bytes from the front of the buffer into a vector of their own.
std::vector<uint8_t> takeBytes(asio::streambuf& buffer, std::size_t n) {
    const std::size_t count = std::min(n, buffer.size());
    std::vector<uint8_t> bytes(count);
    asio::buffer_copy(asio::buffer(bytes), buffer.data(), count);
    buffer.consume(count);
    return bytes;
}

} // namespace

http::HttpResponse WebSocketServerSession::makeStatusResponse(int statusCode,
                                                              const std::string& statusMessage) {
    return http::HttpResponse::plainText(statusCode, statusMessage,
                                         std::to_string(statusCode) + " " + statusMessage);
}

std::string WebSocketServerSession::formatChunk(const std::vector<uint8_t>& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    std::string chunk(size);
    chunk.append(data.begin(), data.end());
    chunk += "\r\n";
    return chunk;
}

void WebSocketServerSession::beginHttpExchange(http::HttpRequest parsed) {
    httpExchange_.store(true, std::memory_order_release);
    auto request = std::make_shared<http::HttpRequest>(std::move(parsed));
    request->sendResponse = [self = shared_from_this()](const http::HttpResponse& response) {
        self->sendResponseOnce(response);
    };
    armIdleTimer();
    if (headCheck_) {
        // Route, and who may use it, come from the head: a refused request is answered before any
        // byte of its body is read, and what the peer still sends is dropped as it comes.
        if (std::optional<http::HttpResponse> refusal = headCheck_(*request)) {
            logger.debug("[WebSocketServer][WebSocketSession] HTTP request refused at its head: " +
                         RepeatedLog::quoted(request->method) +
                         " " + loggableTarget(request->path) + " " + std::to_string(refusal->statusCode));
            takeReserve();
            request->sendResponse(*refusal);
            return;
        }
    }
    // A request that needs no session is answered whether or not the reserve has room: it never
    // waits for, or takes, a checked slot.
    if (request->answeredFromReserve)
        takeReserve();
    else if (!admitted(Slot::Exchange))
        return;
    if (request->contentLength > 0)
        startBodyClock();
    if (request->contentLength == 0) {
        // No Content-Length means no body (a transfer-coded one was refused with the head).
        request->sendResponse(handleHttpRequest(*request, nullptr));
    } else if (request->contentLength <= kMaxWholeBody && !request->bodyInPieces) {
        continueIfExpected(*request);
        readRequestBody(std::move(request));
    } else {
        readRequestBodyStreaming(std::move(request));
    }
}

http::HttpResponse WebSocketServerSession::handleHttpRequest(http::HttpRequest& request,
                                                             bool* handlerFailed) {
    logger.debug("[WebSocketServer][WebSocketSession] Received HTTP request: " + request.method + " " +
                 loggableTarget(request.path));
    http::HttpResponse response;
    if (!httpRequestCallback_)
        return http::HttpResponse::notFound();
    try {
        httpRequestCallback_(request, response);
    } catch (const std::exception& e) {
        logger.error("[WebSocketServerSession] HTTP handler failed for " + RepeatedLog::quoted(request.method) +
                     " " + loggableTarget(request.path) + ": " + e.what());
        response = makeStatusResponse(500, "Internal Server Error");
        if (handlerFailed)
            *handlerFailed = true;
    } catch (...) {
        logger.error("[WebSocketServerSession] HTTP handler failed for " + RepeatedLog::quoted(request.method) +
                     " " + loggableTarget(request.path));
        response = makeStatusResponse(500, "Internal Server Error");
        if (handlerFailed)
            *handlerFailed = true;
    }
    return response;
}

void WebSocketServerSession::continueIfExpected(const http::HttpRequest& request) {
    // A peer that asked waits for this before it sends the body (curl a second, for bodies over
    // 1 MiB). Only once the body will be read: a refusal goes out instead as the final answer,
    // and the body is then never sent. HTTP/1.0 has no interim answers (RFC 9110, 15.2).
    std::string expectation = request.getHeader("Expect");
    while (!expectation.empty() && (expectation.back() == ' ' || expectation.back() == '\t'))
        expectation.pop_back();
    for (char& c : expectation)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (expectation != "100-continue" || request.version != "HTTP/1.1")
        return;
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    enqueue({std::vector<uint8_t>(kContinue.begin(), kContinue.end()), nullptr});
}

void WebSocketServerSession::readRequestBody(std::shared_ptr<http::HttpRequest> request) {
    const auto length = static_cast<std::size_t>(request->contentLength);
    readAtLeast(length, [this, request, length](const std::error_code& ec) {
        if (ec) {
            errorHandler(ec, "Read error");
            return;
        }
        request->body = takeBytes(readBuffer_, length);
        finishBodyClock();
        if (request->body.size() < length) {
            errorHandler(std::error_code{}, "Read error");
            return;
        }
        request->sendResponse(handleHttpRequest(*request, nullptr));
    });
}

void WebSocketServerSession::readRequestBodyStreaming(std::shared_ptr<http::HttpRequest> request) {
    bool handlerFailed = false;
    auto response = handleHttpRequest(*request, &handlerFailed);
    if (handlerFailed || !request->onBodyChunk) {
        if (!handlerFailed)
            logger.error(
                "[WebSocketServerSession] Handler did not set up streaming callbacks for large request body");
        request->sendResponse(response);
        return;
    }
    continueIfExpected(*request);
    streamedRequest_ = request;
    auto state = std::make_shared<StreamState>();
    state->totalBytes = request->contentLength;
    if (readBuffer_.size() == 0) {
        readNextStreamingChunk(std::move(request), std::move(state));
        return;
    }
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(state->totalBytes, readBuffer_.size()));
    auto piece = takeBytes(readBuffer_, n);
    bodyBytesTaken_ += piece.size();
    if (piece.size() < n) {
        errorHandler(std::error_code{}, "Failed to extract buffered data");
        return;
    }
    state->bytesReceived = n;
    deliverBodyChunk(request, state, std::move(piece));
}

void WebSocketServerSession::readNextStreamingChunk(std::shared_ptr<http::HttpRequest> request,
                                                    std::shared_ptr<StreamState> state) {
    if (state->bytesReceived == state->totalBytes) {
        completeBody(request, true, "");
        return;
    }
    const uint64_t pieceBytes = std::max<uint64_t>(limits_.bodyPieceBytes, 1);
    const auto n = static_cast<std::size_t>(std::min(state->totalBytes - state->bytesReceived, pieceBytes));
    readAtLeast(n, [this, request, state, n](const std::error_code& ec) {
        if (ec) {
            completeBody(request, false, "Network error: " + ec.message());
            errorHandler(ec, "Streaming chunk read error");
            return;
        }
        auto piece = takeBytes(readBuffer_, n);
        bodyBytesTaken_ += piece.size();
        if (piece.size() < n) {
            completeBody(request, false, "Failed to extract chunk from buffer");
            errorHandler(std::error_code{}, "Failed to extract chunk from buffer");
            return;
        }
        state->bytesReceived += n;
        deliverBodyChunk(request, state, std::move(piece));
    });
}

void WebSocketServerSession::deliverBodyChunk(const std::shared_ptr<http::HttpRequest>& request,
                                              const std::shared_ptr<StreamState>& state,
                                              std::vector<uint8_t> piece) {
    const bool isLast = state->bytesReceived >= state->totalBytes;
    if (!request->bodyWorker) {
        bool accepted = false;
        try {
            accepted = request->onBodyChunk(piece, isLast);
        } catch (const std::exception& e) {
            afterBodyChunk(request, state, false, std::string("Body handler failed: ") + e.what());
            return;
        }
        afterBodyChunk(request, state, accepted, "");
        return;
    }
    // The handler's work (a disk write) runs on its worker; this connection reads nothing more
    // until the piece is handled, so a writer that falls behind slows the peer through TCP instead
    // of piling pieces up here.
    awaitingBodyWorker_ = true;
    bodyWorkerSince_ = std::chrono::steady_clock::now();
    request->bodyWorker([self = shared_from_this(), executor = stream_.get_executor(), request, state,
                         piece = std::move(piece), isLast]() mutable {
        bool accepted = false;
        std::string failure;
        try {
            accepted = request->onBodyChunk(piece, isLast);
        } catch (const std::exception& e) {
            failure = std::string("Body handler failed: ") + e.what();
        }
        piece = {};
        // The references go back with the result: the session is let go of on its own thread.
        asio::post(executor, [self = std::move(self), request = std::move(request), state = std::move(state), accepted,
                              failure = std::move(failure)] {
            self->guarded([&] { self->afterBodyChunk(request, state, accepted, failure); });
        });
    });
}

void WebSocketServerSession::afterBodyChunk(const std::shared_ptr<http::HttpRequest>& request,
                                            const std::shared_ptr<StreamState>& state, bool accepted,
                                            const std::string& failure) {
    if (awaitingBodyWorker_) {
        awaitingBodyWorker_ = false;
        bodyWorkerTotal_ += std::chrono::steady_clock::now() - bodyWorkerSince_;
        lastProgress_ = std::chrono::steady_clock::now();
    }
    // The exchange ended while the piece was away (a time-out, a closed connection).
    if (bodyCompleteReported_ || socketClosed_ || lingering_)
        return;
    if (!failure.empty()) {
        failExchange(failure);
        return;
    }
    if (!accepted) {
        completeBody(request, false, "Upload aborted by handler");
        return;
    }
    readNextStreamingChunk(request, state);
}

void WebSocketServerSession::completeBody(const std::shared_ptr<http::HttpRequest>& request, bool success,
                                          const std::string& text) {
    if (bodyCompleteReported_)
        return;
    bodyCompleteReported_ = true;
    finishBodyClock();
    streamedRequest_.reset();
    if (!request->onBodyComplete)
        return;
    if (request->bodyWorker) {
        // After the piece it may still be handling: the worker runs its tasks in order.
        request->bodyWorker([self = shared_from_this(), executor = stream_.get_executor(), request, success,
                             text]() mutable {
            std::string failure;
            try {
                request->onBodyComplete(success, text);
            } catch (const std::exception& e) {
                failure = std::string("Body completion handler failed: ") + e.what();
            }
            asio::post(executor, [self = std::move(self), request = std::move(request), failure = std::move(failure)] {
                if (!failure.empty())
                    self->guarded([&] { self->failExchange(failure); });
            });
        });
        return;
    }
    try {
        request->onBodyComplete(success, text);
    } catch (const std::exception& e) {
        failExchange(std::string("Body completion handler failed: ") + e.what());
    }
}

void WebSocketServerSession::failExchange(const std::string& reason, int statusCode,
                                          const std::string& statusMessage) {
    logger.error("[WebSocketServerSession] " + reason);
    if (auto request = streamedRequest_.lock())
        completeBody(request, false, reason);
    if (!responseStarted_.exchange(true)) {
        enqueue({makeStatusResponse(statusCode, statusMessage).toBytes(),
                 [this](const std::error_code& ec) { closeAfterResponse(ec); }});
        return;
    }
    closeSocket();
}

void WebSocketServerSession::sendResponseOnce(const http::HttpResponse& response) {
    // Any thread. A second answer to the same request would corrupt the first on the wire.
    if (responseStarted_.exchange(true)) {
        logger.warning(
            "[WebSocketServerSession] A response was already sent for this request; ignoring another");
        return;
    }
    // One copy, taken here; from then on the response (a file of up to 50 MiB, say) only moves. A
    // plain capture of the const reference would be const and copied at every hand-over.
    asio::post(stream_.get_executor(), [self = shared_from_this(), response = http::HttpResponse(response)]() mutable {
        self->guarded([&] {
            if (response.chunkProvider)
                self->sendStreamingResponse(std::move(response));
            else if (response.bodySource)
                self->sendSourcedResponse(std::move(response));
            else
                self->sendCompleteResponse(std::move(response));
        });
    });
}

void WebSocketServerSession::sendCompleteResponse(http::HttpResponse response) {
    // The head and the body go out as two writes of one queue, so the body is never copied.
    const std::string head = response.toHeaderString();
    if (!response.body.empty())
        enqueue({std::vector<uint8_t>(head.begin(), head.end()), nullptr});
    enqueue({response.body.empty() ? std::vector<uint8_t>(head.begin(), head.end()) : std::move(response.body),
             [this](const std::error_code& ec) {
                 if (ec)
                     logger.error("[WebSocketServer][WebSocketSession] HTTP response error: " + ec.message());
                 else
                     logger.debug("[WebSocketServer][WebSocketSession] HTTP response sent successfully");
                 closeAfterResponse(ec);
             }});
}

void WebSocketServerSession::sendStreamingResponse(http::HttpResponse response) {
    auto kept = std::make_shared<http::HttpResponse>(std::move(response));
    const std::string head = kept->toHeaderString();
    enqueue({std::vector<uint8_t>(head.begin(), head.end()), [this, kept](const std::error_code& ec) {
                 if (ec) {
                     logger.error(
                         "[WebSocketServer][WebSocketSession] Failed to send streaming response headers: " +
                         ec.message());
                     closeSocket();
                     return;
                 }
                 logger.debug(
                     "[WebSocketServer][WebSocketSession] Streaming response headers sent, starting chunk "
                     "transmission");
                 sendNextChunk(kept);
             }});
}

void WebSocketServerSession::sendNextChunk(std::shared_ptr<http::HttpResponse> response) {
    if (socketClosed_)
        return;
    std::vector<uint8_t> chunk;
    bool more = false;
    try {
        more = response->chunkProvider(chunk);
    } catch (const std::exception& e) {
        logger.error(std::string("[WebSocketServerSession] Chunk provider failed: ") + e.what());
        closeSocket();
        return;
    }
    if (chunk.empty()) {
        if (!more) {
            sendFinalChunk();
            return;
        }
        // A zero-size chunk would end the body for the peer while more is promised: ask again
        // later. Asking at once would keep the network thread busy for as long as the provider
        // has nothing, so the pause doubles from 1 ms up to 50 ms.
        chunkRetryDelay_ = std::clamp(chunkRetryDelay_ * 2, kFirstChunkRetry, kLongestChunkRetry);
        chunkRetryTimer_.expires_after(chunkRetryDelay_);
        chunkRetryTimer_.async_wait([self = shared_from_this(), response](const std::error_code& ec) {
            if (ec || self->socketClosed_)
                return;
            self->guarded([&] { self->sendNextChunk(response); });
        });
        return;
    }
    chunkRetryDelay_ = {};
    const std::string framed = formatChunk(chunk);
    enqueue({std::vector<uint8_t>(framed.begin(), framed.end()),
             [this, response, more](const std::error_code& ec) {
                 if (ec) {
                     logger.error("[WebSocketServer][WebSocketSession] Failed to send chunk: " +
                                  ec.message());
                     closeSocket();
                     return;
                 }
                 if (more)
                     sendNextChunk(response);
                 else
                     sendFinalChunk();
             }});
}

void WebSocketServerSession::sendSourcedResponse(http::HttpResponse response) {
    const std::string head = response.toHeaderString();
    enqueue({std::vector<uint8_t>(head.begin(), head.end()),
             [this, source = std::move(response.bodySource)](const std::error_code& ec) {
                 if (ec) {
                     logger.error("[WebSocketServer][WebSocketSession] HTTP response error: " + ec.message());
                     closeSocket();
                     return;
                 }
                 sendNextPiece(source, 0);
             }});
}

void WebSocketServerSession::sendNextPiece(std::shared_ptr<const http::HttpResponse::BodySource> source,
                                           uint64_t offset) {
    if (socketClosed_)
        return;
    const uint64_t chunkSize = source->chunkSize;
    if (offset >= source->length) {
        if (chunkSize != 0)
            sendFinalChunk();
        else
            closeAfterResponse(std::error_code{});
        return;
    }
    // One piece at a time, the next read only once this one is written: a peer that stops
    // reading stops the reads, and the connection holds one piece, never the body.
    const uint64_t chunkStart = chunkSize == 0 ? 0 : offset - offset % chunkSize;
    const uint64_t chunkEnd = chunkSize == 0 ? source->length : std::min(source->length, chunkStart + chunkSize);
    const auto count = static_cast<std::size_t>(std::min(kSourcePieceBytes, chunkEnd - offset));
    std::vector<uint8_t> piece = std::move(spareBuffer_);
    piece.clear();
    piece.reserve(kSourcePieceBytes + 32);
    if (chunkSize != 0 && offset == chunkStart) {
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(chunkEnd - chunkStart));
        piece.insert(piece.end(), line, line + n);
    }
    const std::size_t at = piece.size();
    piece.resize(at + count);
    if (!source->read(offset, piece.data() + at, count)) {
        // Ending the body cleanly would pass the truncated file off as the whole.
        logger.error("[WebSocketServerSession] Response body could not be read; dropping the connection");
        closeSocket();
        return;
    }
    if (chunkSize != 0 && offset + count == chunkEnd)
        piece.insert(piece.end(), {'\r', '\n'});
    Outgoing item{std::move(piece), [this, source, next = offset + count](const std::error_code& ec) {
                      if (ec) {
                          logger.error("[WebSocketServer][WebSocketSession] HTTP response error: " + ec.message());
                          closeSocket();
                          return;
                      }
                      sendNextPiece(source, next);
                  }};
    item.recycle = true;
    enqueue(std::move(item));
}

void WebSocketServerSession::sendFinalChunk() {
    static const std::string kFinal = "0\r\n\r\n";
    enqueue({std::vector<uint8_t>(kFinal.begin(), kFinal.end()), [this](const std::error_code& ec) {
                 if (ec)
                     logger.error("[WebSocketServer][WebSocketSession] Failed to send final chunk: " +
                                  ec.message());
                 else
                     logger.debug(
                         "[WebSocketServer][WebSocketSession] Streaming response completed successfully");
                 closeAfterResponse(ec);
             }});
}

void WebSocketServerSession::closeAfterResponse(const std::error_code& ec) {
    if (ec || socketClosed_) {
        closeSocket();
        return;
    }
    // The last answer of a connection: a response, or a close frame for a refused frame. The peer
    // may still be sending what we never read (a refused upload or frame, a head over a limit).
    // Closing with unread bytes makes TCP reset the connection, and the peer may then lose the
    // response it has not read yet. So: our FIN first, then read and drop whatever still comes,
    // until the peer closes or a short while has passed.
    if (auto request = streamedRequest_.lock())
        completeBody(request, false, "Response sent before the body was complete");
    finishBodyClock(); // what the peer still sends is no longer waited for
    lingering_ = true;
    // The answer is out: the slot it held is given back now, not when the peer closes.
    if (answered_ && !answeredReported_) {
        answeredReported_ = true;
        answered_(sessionId_);
    }
    std::error_code ignored;
    stream_.lowestLayer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    headTimer_.expires_after(kLingerAfterResponse);
    headTimer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error)
            self->closeSocket();
    });
    if (!readInFlight_)
        drainUntilClosed();
}

void WebSocketServerSession::drainUntilClosed() {
    readBuffer_.consume(readBuffer_.size());
    if (socketClosed_)
        return;
    readInFlight_ = true;
    stream_.async_read_some(readBuffer_.prepare(kDrainBytes),
                            [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                                self->readInFlight_ = false;
                                if (ec || self->socketClosed_) {
                                    self->closeSocket();
                                    return;
                                }
                                self->drainUntilClosed();
                            });
}

void WebSocketServerSession::armIdleTimer() {
    lastProgress_ = std::chrono::steady_clock::now();
    idleTimer_.expires_at(lastProgress_ + limits_.httpIdleTimeout);
    idleTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
        if (ec || self->socketClosed_)
            return;
        self->guarded([&] { self->onIdleTimer(); });
    });
}

void WebSocketServerSession::onIdleTimer() {
    const auto deadline = lastProgress_ + limits_.httpIdleTimeout;
    if (std::chrono::steady_clock::now() < deadline) {
        // Bytes moved since the timer was set: wait out the rest from the last progress.
        idleTimer_.expires_at(deadline);
        idleTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (ec || self->socketClosed_)
                return;
            self->guarded([&] { self->onIdleTimer(); });
        });
        return;
    }
    logger.warning("[WebSocketServerSession] HTTP exchange idle, closing connection from " +
                   stream_.peerAddress());
    // A handler that never answers, or a peer that stalls, must not hold the connection forever.
    failExchange("HTTP exchange timed out");
}

void WebSocketServerSession::startBodyClock() {
    bodyStart_ = std::chrono::steady_clock::now();
    bodyBytesTaken_ = 0;
    bodyWorkerTotal_ = {};
    bodyPending_ = true;
    armBodyTimer();
}

void WebSocketServerSession::finishBodyClock() {
    bodyPending_ = false;
    bodyTimer_.cancel();
}

std::chrono::steady_clock::time_point WebSocketServerSession::bodyDeadline() const {
    // Bytes of the body so far: those handed on and those buffered (the pending read commits each
    // piece as it comes).
    const uint64_t received = bodyBytesTaken_ + readBuffer_.size();
    // Time the pieces spent with the handler's worker is not the peer's.
    auto allowance = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits_.bodyTimeout) +
                     bodyWorkerTotal_;
    if (awaitingBodyWorker_)
        allowance += std::chrono::steady_clock::now() - bodyWorkerSince_;
    if (limits_.minBodyBytesPerSecond > 0) {
        constexpr double kLongestMs = 100.0 * 365 * 24 * 3600 * 1000; // "never", yet no overflow
        const double ms = std::min(static_cast<double>(received) * 1000.0 /
                                       static_cast<double>(limits_.minBodyBytesPerSecond),
                                   kLongestMs);
        allowance += std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
    }
    return bodyStart_ + allowance;
}

void WebSocketServerSession::armBodyTimer() {
    // Every byte moves the deadline on by 1 / rate only: unlike the idle limit, a trickle does not
    // keep a connection (and a table slot) for as long as the peer likes.
    auto deadline = bodyDeadline();
    // While the worker has a piece the deadline moves with the clock: look again a little later.
    if (awaitingBodyWorker_)
        deadline = std::max(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    bodyTimer_.expires_at(deadline);
    bodyTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
        if (ec || self->socketClosed_ || !self->bodyPending_)
            return;
        self->guarded([&] {
            if (self->awaitingBodyWorker_ || std::chrono::steady_clock::now() < self->bodyDeadline()) {
                self->armBodyTimer(); // more came meanwhile
                return;
            }
            self->bodyPending_ = false;
            self->failExchange("Request body too slow, closing connection from " + self->stream_.peerAddress(),
                               408, "Request Timeout");
        });
    });
}

} // namespace zentrova::websocket
