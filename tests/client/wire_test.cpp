// Query strings, multipart bodies and media types as the gateway receives them.
#include <gtest/gtest.h>

#include "client/wire.h"
#include "support.h"

namespace qv::client {
namespace {

using test::json;

// Keys keep their given order. Null and empty text are dropped while 0 and false stay, and
// booleans print as Python's True and False. Values are form-encoded, with a space as + and
// reserved characters and UTF-8 bytes as %XX. A list repeats its key, skipping nulls.
TEST(Wire, QueryStringKeepsOrderDropsEmptyAndEncodesValues) {
    struct Case { const char* params; const char* query; };
    const Case cases[] = {
        {R"({})", ""},
        {R"({"limit": 100, "cursor": null, "since": ""})", "?limit=100"},
        {R"({"a": 0, "b": false, "c": true})", "?a=0&b=False&c=True"},
        {R"({"since": "2025-03-01T10:00:00+03:00"})", "?since=2025-03-01T10%3A00%3A00%2B03%3A00"},
        {R"({"q": "a b&c=d/é"})", "?q=a+b%26c%3Dd%2F%C3%A9"},
        {R"({"status": "APPROVED", "limit": 100, "cursor": "c2"})", "?status=APPROVED&limit=100&cursor=c2"},
        {R"({"id": [1, null, "x"]})", "?id=1&id=x"},
        {R"({"ratio": 1.5})", "?ratio=1.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(query_string(json(c.params)), c.query) << c.params;
}

// Fields come before files, and the quotes and line break in the file's name are percent-encoded.
// The boundary must not occur in the file bytes, which here contain a boundary-like line.
TEST(Wire, MultipartBodyHasFieldsThenFilesAndAnUnusedBoundary) {
    const std::string content = "\x89PNG\r\n--not-a-boundary\r\n";
    const MultipartBody form =
        multipart_body({{"phone_number_id", "1001"}}, {{"file", "a \"b\"\r\n.png", "image/png", content}});
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(form.content_type.starts_with(prefix));
    // The boundary is whatever follows the prefix in the content type.
    const std::string boundary = form.content_type.substr(prefix.size());
    ASSERT_FALSE(boundary.empty());
    EXPECT_EQ(content.find(boundary), std::string::npos);
    const std::string expected = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"phone_number_id\"\r\n\r\n1001\r\n"
                                 "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a %22b%22%0D%0A.png\""
                                 "\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(form.body, expected);
}

// The lookup goes by extension in any letter case; an unknown or absent extension gives an empty
// type.
TEST(Wire, MediaTypesByExtensionIgnoringCase) {
    struct Case { const char* name; const char* type; };
    const Case cases[] = {
        {"logo.PNG", "image/png"},
        {"photo.jpeg", "image/jpeg"},
        {"clip.3gpp", "video/3gpp"},
        {"offer.pdf", "application/pdf"},
        {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"notes.txt", "text/plain"},
        {"archive.xyz", ""},
        {"README", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(media_type_of(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace qv::client
