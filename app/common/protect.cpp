/*
 * Protects secrets at rest with AES-256-GCM through OpenSSL, under a 32-byte key kept in a file in
 * the per-user folder. encrypt_string gets the key from load_or_create_key, which makes the file
 * on first use, while decrypt_string only reads it, so reading a secret never creates a key. seal
 * and open_sealed both feed kTag to GCM as additional data and lay the bytes out as nonce,
 * ciphertext, tag. read_key checks the file's type, owner and mode before any byte is used, and
 * the owner it wants comes from g_owner_override, which tests set through detail.
 */
#include "app/common/protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/common/crypto.h"
#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/paths.h"

namespace qv::protect {

namespace {

namespace fs = std::filesystem;

// 32 bytes is the AES-256 key length and 12 the nonce length set on GCM below; with the 16-byte
// tag, a sealed value is always 28 bytes longer than its text.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

fs::path key_path() { return paths::qv_appdata() / "secret.key"; }

// The owner a key file must have: this user, unless a test stands in another.
std::atomic<long> g_owner_override{-1};
uid_t expected_owner() {
    const long v = g_owner_override.load();
    return v >= 0 ? static_cast<uid_t>(v) : ::geteuid();
}

// A key file that another user owns or may read is refused, not replaced: it may have sealed secrets
// that are still stored, and a new key would make them unreadable for good.
class KeyFileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Closes its descriptor when it leaves scope, so every throw between open and return still closes
// it; copying is deleted so it is closed once.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void fail_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The key file's bytes; nothing when the file does not exist. Throws when it exists but is unusable:
// replacing it would make every secret protected with it unreadable.
std::optional<std::string> read_key(const fs::path& path) {
    // With O_NOFOLLOW a symbolic link at the key path makes the open fail; only ENOENT counts as
    // no key, and every other failure throws instead of letting a new key be made.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail_errno("cannot open key file " + path.string());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail_errno("cannot inspect key file " + path.string());
    // A non-regular file, a file of another owner, or any group or other permission bit refuses
    // the file; mode 0640, for example, fails on its group read bit.
    if (!S_ISREG(st.st_mode) || st.st_uid != expected_owner() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        throw KeyFileRefused(tr("Gizli anahtar dosyası {path} size ait değil ya da başka kullanıcılar da erişebiliyor; "
                                "kullanılmadı. Dosyanın sahibi siz olmalı ve yalnızca size açık olmalı (izin 0600).",
                                {{"path", path.string()}}));
    }
    // One byte more than a key is read so an overlong file is caught: a 33-byte file gives got 33,
    // a 20-byte file stops at end of file with 20, and both count as damaged.
    std::array<char, kKeySize + 1> buf{};
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("cannot read key file " + path.string());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != kKeySize) throw std::runtime_error("key file " + path.string() + " is damaged (wrong size)");
    return std::string(buf.data(), kKeySize);
}

// write may take fewer bytes than asked; the loop goes on with the rest and retries when a signal
// interrupts it.
void write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno("cannot write key file " + path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Makes the key on first use. The new key is written to a private temporary file and linked into
// place, which fails when another process got there first: then its key is the one to use.
std::string load_or_create_key() {
    const fs::path path = key_path();
    if (auto key = read_key(path)) return *key;

    fs::create_directories(path.parent_path());
    const std::string key = crypto::random_bytes(kKeySize);
    const fs::path tmp = path.parent_path() / ("secret.key." + crypto::to_hex(crypto::random_bytes(6)) + ".tmp");
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (fd.get() < 0) fail_errno("cannot create key file " + tmp.string());
        try {
            // The mode given to open is cut by the umask, so fchmod sets owner read and write
            // explicitly; fsync follows so the key is on disk before it is linked into place.
            if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) fail_errno("cannot restrict key file " + tmp.string());
            write_all(fd.get(), key, tmp);
            if (::fsync(fd.get()) != 0) fail_errno("cannot flush key file " + tmp.string());
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }
    // link, unlike rename, fails with EEXIST instead of replacing an existing key; errno is saved
    // first because unlink may change it, and the temporary name is removed on every outcome.
    const int linked = ::link(tmp.c_str(), path.c_str());
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) return key;
    if (link_errno != EEXIST)
        throw std::system_error(link_errno, std::generic_category(), "cannot install key file " + path.string());
    // Another process linked its key first; that key is used so both processes seal with the same
    // one.
    if (auto key_of_other = read_key(path)) return *key_of_other;
    throw std::runtime_error("key file " + path.string() + " vanished while it was being made");
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The 1 GiB cap keeps sizes within the int lengths OpenSSL takes. Five bytes of text give 12 + 5 +
// 16 = 33 bytes, the ciphertext written in place after the nonce; kTag is authenticated as
// additional data, so open_sealed must feed the same bytes.
std::string seal(std::string_view key, std::string_view plain) {
    if (plain.size() > (std::size_t{1} << 30)) throw std::invalid_argument("text too long to protect");
    const std::string nonce = crypto::random_bytes(kNonceSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::runtime_error("encryption unavailable");
    std::string out = nonce;
    out.resize(kNonceSize + plain.size() + kTagSize);
    unsigned char* ct = bytes_of(out) + kNonceSize;
    int len = 0;
    int total = 0;
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kTag), static_cast<int>(kTag.size())) == 1;
    // GCM adds no padding, so Final writes nothing more and the tag lands right after the
    // ciphertext, at ct + plain.size().
    if (ok && !plain.empty()) {
        ok = EVP_EncryptUpdate(ctx.get(), ct, &len, bytes_of(plain), static_cast<int>(plain.size())) == 1;
        total = len;
    }
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), ct + total, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, ct + plain.size()) == 1;
    if (!ok) throw std::runtime_error("encryption failed");
    return out;
}

// Any failure, a tag mismatch from a wrong key or changed bytes included, gives nothing; 28 bytes
// is the shortest input and opens to an empty text.
std::optional<std::string> open_sealed(std::string_view key, std::string_view sealed) {
    if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
    const std::string_view nonce = sealed.substr(0, kNonceSize);
    const std::string_view ct = sealed.substr(kNonceSize, sealed.size() - kNonceSize - kTagSize);
    std::string tag(sealed.substr(sealed.size() - kTagSize));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    std::string plain(ct.size(), '\0');
    int len = 0;
    int total = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kTag), static_cast<int>(kTag.size())) == 1;
    if (ok && !ct.empty()) {
        ok = EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &len, bytes_of(ct), static_cast<int>(ct.size())) == 1;
        total = len;
    }
    // The expected tag has to be set before Final, which is the step that checks it.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + total, &len) == 1;
    if (!ok) return std::nullopt;
    return plain;
}

}  // namespace

namespace detail {
void set_key_owner_for_tests(std::optional<unsigned> uid) { g_owner_override = uid ? static_cast<long>(*uid) : -1; }
}  // namespace detail

bool is_protected(std::string_view stored) { return stored.starts_with(kTag); }

// KeyFileRefused passes through unchanged to keep its translated text; any other failure to get
// the key becomes a runtime_error naming string protection.
std::string encrypt_string(std::string_view plain) {
    std::string key;
    try {
        key = load_or_create_key();
    } catch (const KeyFileRefused&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("string protection unavailable: ") + e.what());
    }
    return std::string(kTag) + crypto::base64_encode(seal(key, plain));
}

std::optional<std::string> decrypt_string(std::string_view stored) {
    if (!is_protected(stored)) return std::nullopt;
    try {
        const std::optional<std::string> key = read_key(key_path());
        if (!key) return std::nullopt;  // never make a key just to fail to decrypt with it
        return open_sealed(*key, crypto::base64_decode(stored.substr(kTag.size())));
    } catch (const KeyFileRefused& e) {
        // Said once per run in the diagnostic log; the secret reads as unreadable meanwhile.
        static std::atomic<bool> said{false};
        // exchange lets only the first caller, across threads too, write the block.
        if (!said.exchange(true)) logs::diag_block("SECRET_KEY", e.what());
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Empty input is Empty without touching the key; untagged text is legacy clear text returned as
// is; a tagged text that does not open is Unreadable with no text.
Revealed reveal(std::string_view stored) {
    if (stored.empty()) return {};
    if (!is_protected(stored)) return {Revealed::State::Plain, std::string(stored)};
    if (auto plain = decrypt_string(stored)) return {Revealed::State::Decrypted, std::move(*plain)};
    return {Revealed::State::Unreadable, {}};
}

}  // namespace qv::protect
