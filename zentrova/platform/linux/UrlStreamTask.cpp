/*
 * Runs one HTTP fetch as a chain of asynchronous steps: resolve, connect, TLS handshake for https,
 * write the request, then read until the parser reports an end. Each step arms the idle timer, and
 * its handler starts the next one. Network handlers keep the hop number they were started under
 * and do nothing once the task has completed or hop_ has moved on, so a late result from an
 * abandoned connection cannot disturb the next one. A redirect enters the chain again at
 * connectTo(). Success, errors, timeouts and cancellation all end in complete(). Apart from the
 * atomic completion flag nothing is guarded, so other threads must post their work to the delivery
 * thread.
 */
#include <zentrova/platform/linux/UrlStreamTask.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/UrlRedaction.h>
#include <zentrova/platform/linux/HttpSyntax.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>

namespace zentrova {

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

TlsClientContext::TlsClientContext(std::string extraTrustFile)
    : context_(asio::ssl::context::tls_client), extraTrustFile_(std::move(extraTrustFile)) {
    // Makes the handshake fail when the peer's chain does not verify; the name or address check is
    // set per connection in onConnected().
    context_.set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_min_proto_version(context_.native_handle(), TLS1_2_VERSION);
}

asio::ssl::context& TlsClientContext::get() {
    if (!trustLoaded_) {
        // Set before loading, so a failed load is logged once and not tried again on later
        // connections.
        trustLoaded_ = true;
        asio::error_code ec;
        context_.set_default_verify_paths(ec);
        if (ec)
            Logger::error("[UrlStreamLoader] Could not load the system trust store: " + ec.message());
        if (!extraTrustFile_.empty()) {
            asio::error_code fileError;
            context_.load_verify_file(extraTrustFile_, fileError);
            if (fileError)
                Logger::error("[UrlStreamLoader] Could not load the trusted certificates of " + extraTrustFile_ + ": " +
                              fileError.message());
        }
    }
    return context_;
}

UrlStreamTask::UrlStreamTask(asio::io_context& io, TlsClientContext& tls, const UrlStreamLoader::Options& options,
                             std::thread::id deliveryThread, UrlRequest request, UrlStreamLoader::Handlers handlers)
    : io_(io), tls_(tls), options_(options), deliveryThread_(deliveryThread), request_(std::move(request)),
      handlers_(std::move(handlers)), resolver_(io), timer_(io) {}

UrlStreamTask::~UrlStreamTask() = default;

// The task may already be complete here: a handler that calls start() and then cancel() on the
// delivery thread completes it before the posted begin() runs.
void UrlStreamTask::begin() {
    if (isCompleted())
        return;
    auto url = HttpUrl::parse(request_.url);
    if (!url)
        return complete("Unsupported URL");
    // The method and the header fields are copied verbatim into the request text by sendRequest(),
    // so they are checked once here, before any connection is made.
    bool valid = HttpSyntax::isToken(request_.method);
    for (const auto& [name, value] : request_.headers)
        valid = valid && HttpSyntax::isToken(name) && HttpSyntax::isFieldValue(value);
    if (!valid)
        return complete("Invalid request");
    connectTo(*url);
}

// Starts a hop, for the first URL and for each redirect. The old connection is closed and hop_
// raised before anything new starts, which makes every handler still queued for the old hop stale.
// The parser is built afresh, since its state belongs to one response; it is told about HEAD
// because such a response has no body even when it declares a length.
void UrlStreamTask::connectTo(const HttpUrl& url) {
    closeConnection();
    ++hop_;
    url_ = url;
    parser_.emplace(HttpSyntax::equalsIgnoringCase(request_.method, "HEAD"), options_.maxHeadBytes);
    armTimer();
    resolver_.async_resolve(url_.host, std::to_string(url_.port),
                            [self = shared_from_this(), hop = hop_](const asio::error_code& ec,
                                                                   Tcp::resolver::results_type endpoints) {
                                if (!self->isCompleted() && hop == self->hop_)
                                    self->onResolved(ec, endpoints);
                            });
}

void UrlStreamTask::onResolved(const asio::error_code& ec, const Tcp::resolver::results_type& endpoints) {
    if (ec)
        return complete("Could not resolve host " + url_.host + ": " + ec.message());
    // Checked on the addresses really connected to, hop by hop: a name that resolves to an
    // address the owner refuses, or a redirect to one, gets no connection.
    std::vector<Tcp::endpoint> admitted;
    std::optional<std::string> refusal;
    for (const auto& entry : endpoints) {
        const Tcp::endpoint endpoint = entry.endpoint();
        std::optional<std::string> refused;
        if (options_.endpointCheck)
            refused = options_.endpointCheck(url_.host, endpoint.address().to_string());
        if (refused)
            refusal = std::move(refused);
        else
            admitted.push_back(endpoint);
    }
    // One admitted address is enough to go on: with two addresses and one refused, only the other
    // is tried. When all are refused, the text of the last refusal is reported.
    if (admitted.empty() && refusal) {
        Logger::warning("[UrlStreamLoader] Refused " + redactUrlSecrets(url_.toString()) + ": " + *refusal);
        return complete(*refusal);
    }
    socket_ = std::make_unique<Tcp::socket>(io_);
    armTimer();
    asio::async_connect(*socket_, admitted,
                        [self = shared_from_this(), hop = hop_](const asio::error_code& error, const Tcp::endpoint&) {
                            if (!self->isCompleted() && hop == self->hop_)
                                self->onConnected(error);
                        });
}

void UrlStreamTask::onConnected(const asio::error_code& ec) {
    if (ec)
        return complete("Could not connect to " + url_.hostHeader() + ": " + ec.message());
    asio::error_code ignored;
    socket_->set_option(Tcp::no_delay(true), ignored);
    if (!url_.isSecure())
        return sendRequest();

    // The stream only borrows the socket, so socket_ has to outlive it.
    tlsStream_ = std::make_unique<asio::ssl::stream<Tcp::socket&>>(*socket_, tls_.get());
    SSL* ssl = tlsStream_->native_handle();
    asio::error_code notAnAddress;
    asio::ip::make_address(url_.host, notAnAddress);
    if (notAnAddress) {
        // A host name: name it in the handshake and require it in the certificate.
        SSL_set_tlsext_host_name(ssl, url_.host.c_str());
        SSL_set1_host(ssl, url_.host.c_str());
    } else {
        // An address is matched against the certificate's IP entries, not its host names, and no
        // server name is sent for it.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url_.host.c_str());
    }
    armTimer();
    tlsStream_->async_handshake(asio::ssl::stream_base::client,
                                [self = shared_from_this(), hop = hop_](const asio::error_code& error) {
                                    if (!self->isCompleted() && hop == self->hop_)
                                        self->onHandshake(error);
                                });
}

void UrlStreamTask::onHandshake(const asio::error_code& ec) {
    if (!ec)
        return sendRequest();
    // A failed certificate check gives a more telling reason than the general handshake error;
    // when verification found no fault, the cause lies elsewhere and the error code's own message
    // is used.
    const long verify = SSL_get_verify_result(tlsStream_->native_handle());
    const std::string reason = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : ec.message();
    complete("TLS handshake failed: " + reason);
}

void UrlStreamTask::sendRequest() {
    std::string text = request_.method + " " + url_.target + " HTTP/1.1\r\nHost: " + url_.hostHeader() + "\r\n";
    bool userAgent = false;
    bool accept = false;
    for (const auto& [name, value] : request_.headers) {
        // These fields are written by this method itself; a second copy from the caller could
        // contradict the real body length or the one-request connection.
        if (HttpSyntax::equalsIgnoringCase(name, "Host") || HttpSyntax::equalsIgnoringCase(name, "Content-Length") ||
            HttpSyntax::equalsIgnoringCase(name, "Transfer-Encoding") || HttpSyntax::equalsIgnoringCase(name, "Connection"))
            continue;
        userAgent = userAgent || HttpSyntax::equalsIgnoringCase(name, "User-Agent");
        accept = accept || HttpSyntax::equalsIgnoringCase(name, "Accept");
        text += name + ": " + value + "\r\n";
    }
    if (!userAgent)
        text += "User-Agent: Zentrova\r\n";
    if (!accept)
        text += "Accept: */*\r\n";
    if (!request_.body.empty())
        text += "Content-Length: " + std::to_string(request_.body.size()) + "\r\n";
    text += "Connection: close\r\n\r\n";
    // Kept in a member because async_write only refers to the bytes, which must stay in place
    // until onWritten runs.
    requestText_ = std::move(text) + request_.body;

    armTimer();
    auto onWritten = [self = shared_from_this(), hop = hop_](const asio::error_code& ec, size_t) {
        if (self->isCompleted() || hop != self->hop_)
            return;
        if (ec)
            return self->complete("Connection failed: " + ec.message());
        self->readMore();
    };
    if (tlsStream_)
        asio::async_write(*tlsStream_, asio::buffer(requestText_), onWritten);
    else
        asio::async_write(*socket_, asio::buffer(requestText_), onWritten);
}

void UrlStreamTask::readMore() {
    armTimer();
    auto onRead = [self = shared_from_this(), hop = hop_](const asio::error_code& ec, size_t size) {
        if (!self->isCompleted() && hop == self->hop_)
            self->onRead(ec, size);
    };
    if (tlsStream_)
        tlsStream_->async_read_some(asio::buffer(readBuffer_), onRead);
    else
        socket_->async_read_some(asio::buffer(readBuffer_), onRead);
}

// Bytes can arrive together with an error, so they are consumed before the error is looked at.
// When consume() returns false the task has ended or moved to another hop, and neither the parser
// nor the connection may be used here any more.
void UrlStreamTask::onRead(const asio::error_code& ec, size_t size) {
    if (size > 0 && !consume(readBuffer_.data(), size))
        return;
    if (!ec)
        return readMore();
    // A peer that closes without TLS's close_notify only ends a body that needs no length; a
    // response with a length still fails below when it is short.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        if (parser_->finish() == HttpResponseParser::Event::done)
            return complete(std::nullopt);
        return complete(parser_->error());
    }
    complete("Connection failed: " + ec.message());
}

// Feeds one read to the parser, which may yield several events: a head and the start of the body
// often share a buffer. Returns true when more input is wanted, false when this connection must
// not be read further.
bool UrlStreamTask::consume(const uint8_t* data, size_t size) {
    const unsigned hop = hop_;
    // The second condition lets the loop run with no bytes left, so a response that ends exactly
    // at the end of the buffer completes now instead of waiting for another read.
    while (size > 0 || parser_->isDone()) {
        const auto step = parser_->parse(data, size);
        data += step.consumed;
        size -= step.consumed;
        switch (step.event) {
        case HttpResponseParser::Event::head:
            if (!onHead() || isCompleted() || hop != hop_)
                return false;
            break;
        case HttpResponseParser::Event::body:
            if (handlers_.onData && step.bodySize > 0)
                handlers_.onData(step.body, step.bodySize);
            // onData may have cancelled the task.
            if (isCompleted())
                return false;
            break;
        case HttpResponseParser::Event::done:
            complete(std::nullopt);
            return false;
        case HttpResponseParser::Event::bad:
            complete(parser_->error());
            return false;
        case HttpResponseParser::Event::needMore:
            return true;
        }
    }
    return true;
}

// Returns true when the body should stream, false when the task has ended or a redirect has
// started a new hop. A redirect status without a Location is handed on as the final response.
bool UrlStreamTask::onHead() {
    const HttpResponseHead& head = parser_->head();
    const auto location = head.header("Location");
    if (options_.followRedirects && isRedirect(head.statusCode) && location) {
        // Counts before comparing: with maxRedirects at 5 the fifth redirect is followed, and the
        // sixth makes the count 6 and fails.
        if (++redirects_ > options_.maxRedirects) {
            complete("Too many redirects");
            return false;
        }
        auto next = HttpUrl::resolve(url_, *location);
        if (!next) {
            complete("Unsupported URL");
            return false;
        }
        // A POST answered with 302 goes on as a GET without its body, while 307 repeats the POST
        // with it. A HEAD stays a HEAD, even after 303.
        const bool toGet = head.statusCode == 303 || ((head.statusCode == 301 || head.statusCode == 302) &&
                                                      HttpSyntax::equalsIgnoringCase(request_.method, "POST"));
        if (toGet && !HttpSyntax::equalsIgnoringCase(request_.method, "HEAD")) {
            request_.method = "GET";
            request_.body.clear();
        }
        // Scheme, host and port must all match for credentials to be kept, so going from http to
        // https on the same host drops them too.
        if (next->scheme != url_.scheme || next->host != url_.host || next->port != url_.port)
            std::erase_if(request_.headers, [](const auto& header) {
                return HttpSyntax::equalsIgnoringCase(header.first, "Authorization") || HttpSyntax::equalsIgnoringCase(header.first, "Cookie");
            });
        connectTo(*next);
        return false;
    }

    UrlResponse response;
    response.url = url_.toString();
    response.protocol = head.protocol;
    response.statusCode = head.statusCode;
    response.reason = head.reason;
    response.headers = head.headers;
    if (handlers_.onResponse) {
        if (auto refusal = handlers_.onResponse(response)) {
            complete(std::move(refusal));
            return false;
        }
    }
    return true;
}

// Setting a new expiry cancels the earlier wait, which then ends with an error and is ignored. The
// limit thus covers each step, not the whole fetch: with 60 seconds, a stream that sends something
// every 50 seconds runs on without end.
void UrlStreamTask::armTimer() {
    timer_.expires_after(request_.idleTimeout.value_or(options_.idleTimeout));
    timer_.async_wait([self = shared_from_this(), hop = hop_](const asio::error_code& ec) {
        if (!ec && !self->isCompleted() && hop == self->hop_)
            self->complete("Timed out");
    });
}

// Closing makes pending operations finish with an error, but their handlers run later and may
// still refer to the stream and socket. Both are therefore retired rather than destroyed, and live
// as long as the task, which those handlers keep alive.
void UrlStreamTask::closeConnection() {
    asio::error_code ignored;
    resolver_.cancel();
    if (socket_) {
        socket_->shutdown(Tcp::socket::shutdown_both, ignored);
        socket_->close(ignored);
    }
    if (tlsStream_)
        retiredStreams_.push_back(std::move(tlsStream_));
    if (socket_)
        retiredSockets_.push_back(std::move(socket_));
}

void UrlStreamTask::complete(std::optional<std::string> error) {
    // The exchange lets only the first caller through, so a timeout, a cancellation and a normal
    // end cannot each report a result.
    if (completed_.exchange(true, std::memory_order_acq_rel))
        return;
    ++hop_;
    closeConnection();
    timer_.cancel();
    // Handlers go before the call, so whatever they hold is released even if onComplete throws.
    UrlStreamLoader::Handlers handlers = std::move(handlers_);
    handlers_ = {};
    if (handlers.onComplete)
        handlers.onComplete(error);
}

void UrlStreamTask::cancelNow() {
    complete("cancelled");
}

// On the delivery thread it must act directly, since waiting there for a posted call would block
// the thread that has to run it. From another thread, the posted call runs after the handler in
// progress has returned, because that thread runs one at a time.
void UrlStreamTask::cancel() {
    if (isCompleted())
        return;
    if (std::this_thread::get_id() == deliveryThread_)
        return cancelNow();
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing the promise by reference works because this call blocks until the value is set.
    asio::post(io_, [self = shared_from_this(), &done] {
        self->cancelNow();
        done.set_value();
    });
    finished.wait();
}

} // namespace zentrova
