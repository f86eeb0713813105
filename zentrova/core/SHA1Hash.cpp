#include <zentrova/core/SHA1Hash.h>

#include <openssl/evp.h>

#include <stdexcept>

namespace zentrova::sha1 {

std::vector<uint8_t> SHA1Hash::hash(std::string_view text) {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // The one-shot call takes the length as size_t, so inputs of any size hash whole.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
        length != DIGEST_LENGTH)
        throw std::runtime_error("SHA-1 digest failed.");
    digest.resize(DIGEST_LENGTH);
    return digest;
}

} // namespace zentrova::sha1
