/*
 * Wraps OpenSSL for SHA-256 and SHA-1 digests, HMAC-SHA-256, constant-time comparison, secure
 * random bytes, lower-case hex and strict base64. Digests run through an EVP_MD_CTX held by a
 * unique_ptr, so the context is freed even when a later step throws. Each OpenSSL failure becomes
 * an exception instead of a status code. The plain functions return raw binary strings; the _hex
 * variants pass those through to_hex.
 */
#include "app/common/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qv::crypto {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx new_digest(const EVP_MD* md) {
    MdCtx ctx(EVP_MD_CTX_new());
    // A context whose initialisation fails is still freed by the unique_ptr as the exception
    // leaves.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw std::runtime_error("digest: initialisation failed");
    return ctx;
}

void update(EVP_MD_CTX* ctx, const void* data, std::size_t size) {
    if (EVP_DigestUpdate(ctx, data, size) != 1) throw std::runtime_error("digest: update failed");
}

// Returns raw bytes of the length OpenSSL reports, 32 for SHA-256 and 20 for SHA-1.
std::string finish(EVP_MD_CTX* ctx) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &size) != 1) throw std::runtime_error("digest: final step failed");
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string digest(const EVP_MD* md, std::string_view data) {
    MdCtx ctx = new_digest(md);
    update(ctx.get(), data.data(), data.size());
    return finish(ctx.get());
}

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_base64_char(char c) { return kBase64Alphabet.find(c) != std::string_view::npos; }

}  // namespace

std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string sha256_file_hex(const std::filesystem::path& path) {
    std::error_code ec;
    // A directory is refused with EISDIR before any attempt to open it as a file.
    if (std::filesystem::is_directory(path, ec))
        throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A failed stream open need not set errno, so ENOENT stands in when it is zero.
        const int err = errno != 0 ? errno : ENOENT;
        throw std::system_error(err, std::generic_category(), "cannot open " + path.string());
    }
    MdCtx ctx = new_digest(EVP_sha256());
    // Reading in 1 MiB blocks keeps memory fixed whatever the file size.
    std::vector<char> block(std::size_t{1} << 20);
    // The last short read sets eof and fail, yet gcount still holds its bytes, so they are hashed
    // before the loop ends.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) update(ctx.get(), block.data(), static_cast<std::size_t>(got));
    }
    // bad() marks a real read error; the eof and fail bits left by the normal end of file are not
    // errors here.
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    return to_hex(finish(ctx.get()));
}

std::string sha1_hex(std::string_view data) { return to_hex(digest(EVP_sha1(), data)); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    // HMAC takes the key length as int, so longer keys are refused instead of being cut by the
    // cast.
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("hmac: key too long");
    const unsigned char* result =
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size);
    if (result == nullptr) throw std::runtime_error("hmac: computation failed");
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) { return to_hex(hmac_sha256(key, data)); }

bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Empty views may hold null pointers, so CRYPTO_memcmp is not reached for them; a length
    // mismatch returns at once, and only equal-length contents are compared in constant time.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        // RAND_bytes takes an int count, so large requests are filled in pieces of at most INT_MAX
        // bytes.
        const std::size_t chunk = std::min<std::size_t>(count - done, std::numeric_limits<int>::max());
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) != 1)
            throw std::runtime_error("no secure random source available");
        done += chunk;
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first: byte 0xAF becomes "af".
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0f]);
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes; resizing to n drops it. Five bytes reserve 9 and keep 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64_decode(std::string_view text) {
    // Strict: the standard alphabet, padded to a multiple of four, "=" only at the very end.
    if (text.size() % 4 != 0) throw std::invalid_argument("base64: length is not a multiple of 4");
    if (text.empty()) return {};
    std::size_t padding = 0;
    // Padding is only counted when the text ends in "="; a "=" anywhere else is not in the
    // alphabet and is rejected by the loop below.
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!is_base64_char(text[i])) throw std::invalid_argument("base64: invalid character");
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::invalid_argument("base64: malformed input");
    // EVP_DecodeBlock counts padded positions as decoded bytes, so they are removed here: "TQ=="
    // decodes to n = 3, minus 2 padding, leaving 1 byte.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace qv::crypto
