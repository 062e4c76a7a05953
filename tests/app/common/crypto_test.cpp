/*
 * Checks the qv::crypto helpers against fixed expected outputs: SHA-256 and SHA-1 digests,
 * HMAC-SHA-256, file digests, Base64 both ways, equality comparison and random bytes. Each digest
 * and HMAC case goes through both the hex-returning function and to_hex of the raw result, so the
 * two paths must agree byte for byte. The file digest is checked against the in-memory digest of
 * the same content, and the Base64 decoder must throw std::invalid_argument on malformed text.
 */
#include "app/common/crypto.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "support/temp_dir.h"

namespace qv::crypto {
namespace {

// One input with its expected digests as lowercase hex, compared verbatim, so to_hex must emit
// lowercase.
struct DigestCase {
    std::string input;
    std::string sha256;
    std::string sha1;
};

TEST(Crypto, DigestsMatchPublishedVectors) {
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    // Each input is checked three ways; the streamed text after << names the failing input.
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.sha256) << c.input;
        EXPECT_EQ(to_hex(sha256(c.input)), c.sha256) << c.input;
        EXPECT_EQ(sha1_hex(c.input), c.sha1) << c.input;
    }
}

TEST(Crypto, HmacMatchesPublishedVectors) {
    struct Case {
        std::string key, data, mac;
    };
    // The cases cover a short repeated-byte key, an empty key with empty data, and a 131-byte key,
    // longer than SHA-256's 64-byte block, which HMAC hashes before use.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hmac_sha256_hex(c.key, c.data), c.mac) << c.data;
        EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.mac) << c.data;
    }
}

TEST(Crypto, FileDigestCrossesBlockBoundaries) {
    test::TempDir dir;
    std::string content;
    // Appends decimal counters until the text reaches at least 1 MiB + 7 = 1,048,583 bytes, so a
    // file read in fixed-size pieces ends with a partial one.
    for (int i = 0; content.size() < (std::size_t{1} << 20) + 7; ++i) content += std::to_string(i) + ",";
    test::write_file(dir / "big.bin", content);
    test::write_file(dir / "empty.bin", "");
    EXPECT_EQ(sha256_file_hex(dir / "big.bin"), sha256_hex(content));
    EXPECT_EQ(sha256_file_hex(dir / "empty.bin"), sha256_hex(""));
    // A missing file and a directory both throw std::system_error rather than yielding the
    // empty-input digest.
    EXPECT_THROW(sha256_file_hex(dir / "missing.bin"), std::system_error);
    EXPECT_THROW(sha256_file_hex(dir.path()), std::system_error);
}

TEST(Crypto, Base64RoundTripsTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    }
}

TEST(Crypto, Base64RejectsMalformedText) {
    // The bad inputs cover too little padding, too much, data after padding, leading padding, a
    // character outside the alphabet, a space, a trailing newline and two padded groups joined.
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "=Zg=", "Zm9v!A==", "Zm 9v", "Zm9v\n", "Zm8=Zm8="}) {
        EXPECT_THROW(base64_decode(bad), std::invalid_argument) << bad;
    }
}

TEST(Crypto, ConstantTimeComparison) {
    EXPECT_TRUE(equal_constant_time("", ""));
    EXPECT_TRUE(equal_constant_time("secret", "secret"));
    EXPECT_FALSE(equal_constant_time("secret", "secreT"));
    // Different lengths compare unequal even when one is a prefix of the other.
    EXPECT_FALSE(equal_constant_time("secret", "secret!"));
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndDiffer) {
    EXPECT_EQ(random_bytes(0), "");
    const std::string a = random_bytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two 32-byte draws could only match by a negligible chance, so inequality shows fresh
    // randomness on each call.
    EXPECT_NE(a, random_bytes(32));
}

}  // namespace
}  // namespace qv::crypto
