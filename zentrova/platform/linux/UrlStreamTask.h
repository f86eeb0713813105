#pragma once

#include <zentrova/platform/linux/HttpResponseParser.h>
#include <zentrova/platform/linux/HttpUrl.h>
#include <zentrova/platform/linux/UrlStreamLoader.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentrova {

// The TLS settings of one loader. The trust store is read on the first https connection, not when
// the loader is made: reading the system's whole store costs more than most plain-http users of a
// loader ever need. Delivery thread only.
class TlsClientContext {
public:
    // extraTrustFile: a PEM file of certificates trusted besides the system store (empty: none).
    explicit TlsClientContext(std::string extraTrustFile = "");
    asio::ssl::context& get();

private:
    asio::ssl::context context_;
    const std::string extraTrustFile_;
    bool trustLoaded_ = false;
};

// One fetch of a UrlStreamLoader: resolve, connect, TLS, request, response, redirects. Everything
// but cancel() and isCompleted() runs on the loader's delivery thread; every asynchronous step
// holds the task alive through shared_from_this() and does nothing once the task has completed.
class UrlStreamTask : public std::enable_shared_from_this<UrlStreamTask> {
public:
    UrlStreamTask(asio::io_context& io, TlsClientContext& tls, const UrlStreamLoader::Options& options,
                  std::thread::id deliveryThread, UrlRequest request, UrlStreamLoader::Handlers handlers);
    ~UrlStreamTask();

    // Delivery thread.
    void begin();
    void cancelNow();

    // Any thread; see UrlStreamLoader::Task.
    void cancel();
    bool isCompleted() const { return completed_.load(std::memory_order_acquire); }

private:
    using Tcp = asio::ip::tcp;

    void connectTo(const HttpUrl& url);
    void onResolved(const asio::error_code& ec, const Tcp::resolver::results_type& endpoints);
    void onConnected(const asio::error_code& ec);
    void onHandshake(const asio::error_code& ec);
    void sendRequest();
    void readMore();
    void onRead(const asio::error_code& ec, size_t size);
    // False when the task completed or moved on to a redirect while handling these bytes.
    bool consume(const uint8_t* data, size_t size);
    bool onHead();
    void closeConnection();
    void armTimer();
    void complete(std::optional<std::string> error);

    asio::io_context& io_;
    TlsClientContext& tls_;
    UrlStreamLoader::Options options_;
    std::thread::id deliveryThread_;
    UrlRequest request_;
    UrlStreamLoader::Handlers handlers_;

    // Delivery thread only.
    HttpUrl url_;
    int redirects_ = 0;
    unsigned hop_ = 0;  // counts connections, so a late handler of an earlier one is ignored
    Tcp::resolver resolver_;
    std::unique_ptr<Tcp::socket> socket_;
    std::unique_ptr<asio::ssl::stream<Tcp::socket&>> tlsStream_;
    // Connections of earlier hops. A TLS stream with an operation still queued must outlive it, so
    // closed connections are kept until the task dies (a handful at most: one per redirect).
    std::vector<std::unique_ptr<Tcp::socket>> retiredSockets_;
    std::vector<std::unique_ptr<asio::ssl::stream<Tcp::socket&>>> retiredStreams_;
    asio::steady_timer timer_;
    std::string requestText_;
    std::optional<HttpResponseParser> parser_;
    std::array<uint8_t, 16384> readBuffer_{};

    std::atomic<bool> completed_{false};
};

} // namespace zentrova
