/*
 * Tests the secret-protection layer. encrypt_string seals text under a 32-byte key file in the
 * app-data folder and tags the result "qvp1:", and decrypt_string and reveal read it back. reveal
 * sorts any stored value into Empty, Plain, Decrypted or Unreadable. ScopedAppData switches to a
 * separate folder, and so a separate key, where one is needed. The key-file checks cover creation
 * with mode 0600, reuse, damaged content, and files that others own or may read, which are refused
 * and logged but not overwritten.
 */
#include "app/common/protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/common/crypto.h"
#include "app/common/paths.h"
#include "support/temp_dir.h"

namespace qv::protect {
namespace {

namespace fs = std::filesystem;

fs::path key_file() { return paths::qv_appdata() / "secret.key"; }

TEST(Protect, RoundTripsAnyText) {
    for (const std::string& plain : {std::string("parola-123"), std::string("p@ss wörd ğüşiöç 🔑"), std::string(5000, 'z'),
                                    std::string("a\0b", 3), std::string()}) {
        const std::string stored = encrypt_string(plain);
        EXPECT_TRUE(stored.starts_with("qvp1:")) << stored;
        EXPECT_TRUE(is_protected(stored));
        // An empty plaintext is found in any string, so the not-contained check applies only to
        // non-empty ones.
        if (!plain.empty()) {
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(decrypt_string(stored), plain);
        // A fresh nonce every time: equal secrets do not look equal at rest.
        EXPECT_NE(encrypt_string(plain), stored);
    }
}

TEST(Protect, KeyIsMadeOnceAsAPrivateFile) {
    // This test expects to start with no key file in the app-data folder.
    EXPECT_FALSE(fs::exists(key_file()));
    const std::string stored = encrypt_string("secret");
    ASSERT_TRUE(fs::exists(key_file()));
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    const std::string key = test::read_file(key_file());
    // A second encryption must reuse the same key, so the file's bytes stay unchanged.
    encrypt_string("other");
    EXPECT_EQ(test::read_file(key_file()), key);
    // Only the key file remains: no temporary sibling is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator{}), 1);
}

TEST(Protect, RevealTellsEveryKindOfStoredValueApart) {
    const std::string good = encrypt_string("hunter2");
    std::string tampered = good;
    // Swaps one base64 character near the end, so the value still decodes but no longer decrypts.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    // Sealed under another app-data folder, so with a key the outer folder does not hold.
    const std::string other_key = [] {
        test::ScopedAppData elsewhere;
        return encrypt_string("hunter2");
    }();

    struct Case {
        std::string stored;
        Revealed::State state;
        std::string text;
    };
    // Empty input is Empty, text without the prefix is Plain, and any prefixed value that fails to
    // decode or decrypt is Unreadable with empty text.
    const Case cases[] = {
        {"", Revealed::State::Empty, ""},
        {"legacy clear text", Revealed::State::Plain, "legacy clear text"},
        {good, Revealed::State::Decrypted, "hunter2"},
        {tampered, Revealed::State::Unreadable, ""},
        {other_key, Revealed::State::Unreadable, ""},
        {"qvp1:", Revealed::State::Unreadable, ""},
        {"qvp1:not base64!", Revealed::State::Unreadable, ""},
        {"qvp1:" + crypto::base64_encode("short"), Revealed::State::Unreadable, ""},
    };
    for (const Case& c : cases) {
        const Revealed r = reveal(c.stored);
        EXPECT_EQ(r.state, c.state) << c.stored;
        EXPECT_EQ(r.text, c.text) << c.stored;
        EXPECT_EQ(r.needs_reentry(), c.state == Revealed::State::Unreadable) << c.stored;
        EXPECT_EQ(r.needs_protection(), c.state == Revealed::State::Plain) << c.stored;
    }
    // Unlike reveal, decrypt_string gives no value for unprefixed text.
    EXPECT_EQ(decrypt_string("legacy clear text"), std::nullopt);
}

TEST(Protect, DecryptingNeverMakesAKey) {
    test::ScopedAppData elsewhere;
    // A well-formed prefixed value read with no key present must fail without creating one.
    const std::string stored = "qvp1:" + crypto::base64_encode(std::string(40, 'x'));
    EXPECT_EQ(decrypt_string(stored), std::nullopt);
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST(Protect, DamagedKeyFileIsNeitherUsedNorReplaced) {
    // A key file of the wrong length makes encrypt_string throw and stays as written.
    test::write_file(key_file(), "too short");
    EXPECT_THROW(encrypt_string("secret"), std::runtime_error);
    EXPECT_EQ(test::read_file(key_file()), "too short");
}

// A key file that another user owns or may read is refused, said so, and never replaced: a secret it
// sealed reads again once the file is the user's own and private.
TEST(Protect, AKeyFileOthersOwnOrMayReadIsRefusedNotReplaced) {
    // The value is sealed while the key is still private. Each case then loosens the mode or sets
    // the owner the check expects through the test hook, since the file cannot be given to another
    // user.
    const std::string sealed = encrypt_string("hunter2");
    const std::string key = test::read_file(key_file());
    struct Case {
        const char* why;
        mode_t mode;
        std::optional<unsigned> owner;  // the owner the file must have; nothing: this user
    };
    const Case refused[] = {
        {"readable by all", 0644, std::nullopt},
        {"readable by the group", 0640, std::nullopt},
        {"writable by others", 0602, std::nullopt},
        {"another user's", 0600, ::geteuid() + 1},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(::chmod(key_file().c_str(), c.mode), 0);
        detail::set_key_owner_for_tests(c.owner);
        try {
            encrypt_string("secret");
            ADD_FAILURE() << "the key file was used";
        } catch (const std::runtime_error& e) {
            // The message must carry its Turkish explanation and the key file's path.
            EXPECT_NE(std::string(e.what()).find("size ait değil ya da başka kullanıcılar da erişebiliyor"),
                      std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find(key_file().string()), std::string::npos) << e.what();
        }
        // While the key is refused, both read paths fail without throwing.
        EXPECT_EQ(decrypt_string(sealed), std::nullopt);
        EXPECT_EQ(reveal(sealed).state, Revealed::State::Unreadable);
        detail::set_key_owner_for_tests(std::nullopt);
        EXPECT_EQ(test::read_file(key_file()), key) << "never replaced";
    }
    // The refusals reach the error log under the [SECRET_KEY] tag.
    EXPECT_NE(test::read_file(paths::error_log()).find("[SECRET_KEY]"), std::string::npos) << "the log says why";
    // Owner-only read-write and read-only modes are both accepted, and the earlier sealed value
    // reads again.
    for (const mode_t mode : {0600, 0400}) {
        ASSERT_EQ(::chmod(key_file().c_str(), mode), 0);
        EXPECT_EQ(decrypt_string(sealed), "hunter2");
    }
}

}  // namespace
}  // namespace qv::protect
