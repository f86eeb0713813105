#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <memory>
#include <string>
#include <utility>

namespace zentrova::websocket {

// The byte stream of one connection, accepted by a server or opened by a client: a plain TCP
// socket or a TLS stream over one.
//
// It models asio's AsyncReadStream and AsyncWriteStream, so the composed operations (async_read,
// async_write) work on either form without the session caring which one it has. Every operation
// completes on the socket's executor, the connection's strand.
//
// Network thread (the connection's strand) only, except isSecure().
class SessionStream {
public:
    using executor_type = asio::ip::tcp::socket::executor_type;

    // A plain connection.
    explicit SessionStream(asio::ip::tcp::socket socket);

    // A TLS connection over the socket; the context must outlive the stream.
    SessionStream(asio::ip::tcp::socket socket, asio::ssl::context& context);

    SessionStream(const SessionStream&) = delete;
    SessionStream& operator=(const SessionStream&) = delete;
    SessionStream(SessionStream&&) = default;
    SessionStream& operator=(SessionStream&&) = default;

    bool isSecure() const { return tls_ != nullptr; }

    executor_type get_executor() { return lowestLayer().get_executor(); }

    asio::ip::tcp::socket& lowestLayer() { return tls_ ? tls_->next_layer() : plain_; }

    // The peer's address and port ("[addr]:port" for IPv6), or "unknown" when the socket can no
    // longer tell (closed, reset): log lines must never throw.
    std::string peerAddress();

    // Shuts the TCP connection down both ways and closes it, ignoring errors. A TLS connection
    // is cut without a close notification: the peer may be gone, and waiting for it is not
    // worth a stuck connection.
    void closeSocket();

    bool isOpen() { return lowestLayer().is_open(); }

    // The TLS stream, for the client's host-name settings; null on a plain connection.
    asio::ssl::stream<asio::ip::tcp::socket>* tlsStream() { return tls_.get(); }

    // Server side of the TLS handshake; completes at once with success on a plain connection.
    template <typename Handler> void asyncHandshake(Handler&& handler) {
        asyncHandshake(asio::ssl::stream_base::server, std::forward<Handler>(handler));
    }

    // Either side of the TLS handshake; completes at once with success on a plain connection.
    template <typename Handler> void asyncHandshake(asio::ssl::stream_base::handshake_type type, Handler&& handler) {
        if (tls_)
            tls_->async_handshake(type, std::forward<Handler>(handler));
        else
            asio::post(get_executor(),
                       [h = std::forward<Handler>(handler)]() mutable { h(std::error_code{}); });
    }

    template <typename MutableBuffers, typename Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        if (tls_)
            tls_->async_read_some(buffers, std::forward<Handler>(handler));
        else
            plain_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <typename ConstBuffers, typename Handler>
    void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        if (tls_)
            tls_->async_write_some(buffers, std::forward<Handler>(handler));
        else
            plain_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    asio::ip::tcp::socket plain_;
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>> tls_;
};

} // namespace zentrova::websocket
