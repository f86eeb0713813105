/*
 * Sets up a connection's socket, plain or wrapped in TLS, and reads its peer or closes it through
 * lowestLayer(), whichever form it has.
 */
#include <zentrova/network/websocket/SessionStream.h>

#include <sstream>

namespace zentrova::websocket {

SessionStream::SessionStream(asio::ip::tcp::socket socket) : plain_(std::move(socket)) {}

// plain_ is declared before tls_, so the executor is read before the socket is moved away.
SessionStream::SessionStream(asio::ip::tcp::socket socket, asio::ssl::context& context)
    : plain_(socket.get_executor()),
      tls_(std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(socket), context)) {}

std::string SessionStream::peerAddress() {
    std::error_code ec;
    const auto endpoint = lowestLayer().remote_endpoint(ec);
    if (ec)
        return "unknown";
    std::ostringstream text;
    text << endpoint; // asio writes IPv6 addresses in square brackets
    return text.str();
}

void SessionStream::closeSocket() {
    auto& socket = lowestLayer();
    std::error_code ignored;
    // Fails on an unconnected socket; the throwing overload would skip the close.
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

} // namespace zentrova::websocket
