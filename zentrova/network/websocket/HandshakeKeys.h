#pragma once

#include <random>
#include <string>

namespace zentrova::websocket {

// The two keys of the opening handshake. Both reentrant.

// Server side: the Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key, taken exactly as
// received (no trimming): Base64 of the SHA-1 of the key and the protocol's fixed GUID, 28 characters.
std::string generateAcceptKey(const std::string& key);

// Server side: whether a Sec-WebSocket-Key, taken exactly as received, is what RFC 6455 (4.1) asks
// for: the standard padded Base64 of 16 bytes, which is 22 characters of the alphabet (the last one
// carrying no stray bits) and "==".
bool isValidHandshakeKey(const std::string& key);

// Client side: a fresh Sec-WebSocket-Key, Base64 of 16 bytes drawn from the caller's generator (24
// characters). Advances the generator; callers sharing one serialise their own calls.
std::string generateNonce(std::mt19937& generator);

} // namespace zentrova::websocket
