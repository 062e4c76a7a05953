// The built shared library, loaded by name the way the program loads it, answers through its table.
#include <gtest/gtest.h>

#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "support.h"
#include "support/temp_dir.h"
#include "qv_test_paths.h"

namespace qv::client {
namespace {

using test::json;

// Loads the library from the built path. The version and size checks make sure the table layout
// matches this build's Table before any entry in it is called.
TEST(Library, LoadsAndCallsThroughItsTable) {
    Library lib(QV_CLIENT_LIBRARY);
    EXPECT_EQ(lib->version, TABLE_VERSION);
    EXPECT_EQ(lib->size, sizeof(Table));

    // The same nested error as the r18_meta_window row, plus a request-id header, so each accessor
    // below has a known answer.
    const ApiResponse r = test::reply(400, R"({"error": {"code": "meta_send_failed", "meta_code": 131047,
                                                          "message": "closed", "field": "to"}})",
                                      {{"x-request-id", "abc"}});
    EXPECT_FALSE(lib->ok(r));
    EXPECT_EQ(lib->code(r), "meta_send_failed");
    EXPECT_EQ(lib->meta_code(r), 131047);
    EXPECT_EQ(lib->request_id(r), "abc");
    // Compared with the in-process member, so both sides of the boundary must format alike.
    EXPECT_EQ(lib->describe(r), r.describe());
    EXPECT_EQ(lib->classify(r), (Verdict{Action::failed, "window_closed"}));
    EXPECT_EQ(lib->action_name(Action::wait_retry), "wait_retry");

    EXPECT_TRUE(lib->valid_key("qvk_live_abcdefgh"));
    EXPECT_EQ(lib->mask_key("qvk_live_abcdefgh"), "qvk_live_abcd\u2026gh");
    EXPECT_EQ(lib->tier_to_cap("TIER_2K"), 2000);
    EXPECT_EQ(lib->network_kind({FailureKind::refused, ""}), "connect");

    const std::string_view keys[] = {"templates", "data"};
    EXPECT_EQ(lib->extract_list(json(R"({"data": [1]})"), std::span<const std::string_view>(keys)), json("[1]"));
    EXPECT_EQ(lib->extract_wamid(json(R"({"wamid": "w"})")), "w");

    // A body holding only {{2}} still yields body_vars [1, 2], so every index up to the highest
    // one is listed.
    const Json parsed = lib->parse_template(json(R"({"components": [{"type": "BODY", "text": "{{2}}"}]})"));
    EXPECT_EQ(parsed["body_vars"], json("[1, 2]"));
    EXPECT_EQ(lib->render_text("Hi {{1}}", {"Ann"}), "Hi Ann");
    EXPECT_EQ(lib->build_components(json(R"({"body": ["x"]})"), nullptr),
              json(R"([{"type": "body", "parameters": [{"type": "text", "text": "x"}]}])"));
    EXPECT_EQ(lib->check_header_file("image", ""), "missing");
    // Signs and verifies with the same secret, body and timestamp "5", with now set to 5.0, so the
    // timestamp is not stale.
    EXPECT_EQ(lib->verify_webhook_signature("s", "b", lib->sign_webhook("s", "b", "5"), "5", {.now = 5.0}), true);
}

// Errors raised inside the library must reach the caller as these standard types: {{101}} is
// refused as invalid_argument, and a button with only a value gives out_of_range.
TEST(Library, ErrorsCrossTheBoundaryAsStandardExceptions) {
    Library lib(QV_CLIENT_LIBRARY);
    EXPECT_THROW(lib->placeholders("{{101}}"), std::invalid_argument);
    EXPECT_THROW(lib->build_components(json(R"({"buttons": [{"value": "v"}]})"), nullptr), std::out_of_range);
}

TEST(Library, FileNameIsThePlatformsLibraryName) {
    EXPECT_EQ(Library::file_name(), qv::platform::SharedLibrary::file_name("client"));
    EXPECT_EQ(std::filesystem::path(QV_CLIENT_LIBRARY).filename(), Library::file_name());
}

// A garbage file, an absent file and a real system library lacking the entry point all throw
// runtime_error. The last case must name qv_client_table in its message.
TEST(Library, RefusesFilesWithoutATable) {
    qv::test::TempDir dir;
    qv::test::write_file(dir / "libclient.so", "not a library");
    EXPECT_THROW(Library(dir / "libclient.so"), std::runtime_error);
    EXPECT_THROW(Library(dir / "absent.so"), std::runtime_error);
    try {
        Library other("libm.so.6");  // a real library, but not ours
        ADD_FAILURE() << "loaded a library without a table";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("has no entry point qv_client_table"), std::string::npos) << e.what();
    }
}

// The key's leading space is stripped, as key() shows. The three gateway requests come from
// balance, templates_all and template_(404), and together they leave exactly one warning line.
TEST(Library, MakesAGatewayClientWhoseOperationsRunInTheLibrary) {
    Library lib(QV_CLIENT_LIBRARY);
    fakes::FakeGateway gateway;
    std::vector<std::string> warnings;
    std::shared_ptr<QVApi> api = lib->make_api(std::string(" ") + fakes::GATEWAY_TEST_KEY, gateway.base_url(), 30.0,
                                               nullptr, nullptr,
                                               [&warnings](const std::string& line) { warnings.push_back(line); });
    EXPECT_TRUE(api->is_test());
    EXPECT_EQ(api->key(), fakes::GATEWAY_TEST_KEY);
    EXPECT_EQ(lib->extract_balance(api->balance().body), 250.0);
    EXPECT_EQ(api->templates_all().items.size(), 2u);
    EXPECT_EQ(api->template_(404).status, 404);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(gateway.request_count(), 3u);

    EXPECT_THROW(lib->make_api("nope", gateway.base_url(), 30.0, nullptr, nullptr, nullptr), std::invalid_argument);
    EXPECT_THROW(api->template_("x"), std::invalid_argument);
}

// Only the moved-to object is used afterwards, and it must still call into the loaded library.
TEST(Library, MovesOwnership) {
    Library first(QV_CLIENT_LIBRARY);
    Library second(std::move(first));
    EXPECT_TRUE(second->valid_key("qvk_test_abcdefgh"));
}

}  // namespace
}  // namespace qv::client
