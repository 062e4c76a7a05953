// Header media: the file rules per kind and the gateway's stored header media.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/media.h"
#include "support.h"
#include "support/temp_dir.h"

namespace qv::client {
namespace {

using test::json;

// Tests two header-media helpers. check_header_file decides per media kind whether a local file
// may serve as a template header. It returns nullopt when the file is accepted, or a short reason:
// "missing", "ext" or "size". auto_header_media turns the header_media a template stored at the
// gateway into a send-ready media object, or null when it cannot be reused. Both are driven by
// case tables run through one loop, and the second compares serialized JSON, so key order is
// checked as well as content.
TEST(HeaderMedia, CheckHeaderFile) {
    qv::test::TempDir dir;
    // Creates an empty file, then resizes it, so cases can sit exactly on a byte limit without
    // writing any contents.
    auto make = [&dir](const std::string& name, std::uintmax_t size) {
        const std::filesystem::path path = dir / name;
        qv::test::write_file(path, "");
        std::filesystem::resize_file(path, size);
        return path;
    };
    // A directory with an image name, so the check must tell non-regular paths apart and report
    // them as "missing".
    std::filesystem::create_directory(dir / "folder.png");
    struct Case { const char* kind; std::filesystem::path path; std::optional<std::string> result; };
    // Kind is matched case-sensitively but extensions are not: "PNG" passes while kind "IMAGE"
    // gives "ext", even for an absent file, so an unknown kind is reported before existence is
    // looked at. Image allows 5242880 bytes, and one byte more gives "size"; video fails at
    // 16777217. Document names need a real stem: "report", ".pdf" and "..pdf" fail while
    // ".hidden.pdf" passes. Only the last suffix counts, so "notes.pdf.txt" passes, and zero bytes
    // is accepted.
    const Case cases[] = {
        {"image", make("photo.PNG", 5242880), std::nullopt},
        {"image", make("big.jpg", 5242881), "size"},
        {"image", make("photo.gif", 10), "ext"},
        {"IMAGE", make("upper.png", 10), "ext"},
        {"IMAGE", dir / "absent.png", "ext"},
        {"sticker", make("s.webp", 10), "ext"},
        {"image", "", "missing"},
        {"image", dir / "absent.png", "missing"},
        {"image", dir / "folder.png", "missing"},
        {"video", make("clip.3GPP", 1048576), std::nullopt},
        {"video", make("clip.mp4", 16777217), "size"},
        {"document", make("report", 10), "ext"},
        {"document", make(".pdf", 10), "ext"},
        {"document", make("..pdf", 10), "ext"},
        {"document", make(".hidden.pdf", 104857600), std::nullopt},
        {"document", make("a.b.xlsx", 1), std::nullopt},
        {"document", make("notes.pdf.txt", 0), std::nullopt},
    };
    // The kind and path are streamed so a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(check_header_file(c.kind, c.path), c.result) << c.kind << " " << c.path;
}

// Symlinks are followed: a link to a real image file passes, and a link whose target does not
// exist counts as "missing" rather than as a bad link.
TEST(HeaderMedia, CheckHeaderFileFollowsLinks) {
    qv::test::TempDir dir;
    qv::test::write_file(dir / "real.png", "x");
    std::filesystem::create_symlink(dir / "real.png", dir / "link.jpg");
    std::filesystem::create_symlink(dir / "gone.png", dir / "dangling.png");
    EXPECT_EQ(check_header_file("image", dir / "link.jpg"), std::nullopt);
    EXPECT_EQ(check_header_file("image", dir / "dangling.png"), "missing");
}

TEST(HeaderMedia, AutoHeaderMedia) {
    struct Case { const char* name; Json tpl; const char* kind; const char* media; };
    // Wraps one stored header_media value into a template named "t", so each case varies only that
    // value.
    auto tpl = [](const char* stored) { return Json{{"name", "t"}, {"header_media", json(stored)}}; };
    // A null template, or header_media that is absent or not an object, gives null. The URL is
    // trimmed but keeps its case, and must be https. Stored temporary true rejects it, but the
    // string "true" does not. WhatsApp and Facebook CDN hosts are refused whatever their case. The
    // kind argument is lowercased; when it is empty, a lowercased "format" is used; a format that
    // disagrees, or a kind such as sticker, gives null. The name is the text after the last "/",
    // cut at "?": "menu.pdf?v=3" gives "menu.pdf", but "?sig=1/2&x=y" gives "2&x=y". An empty
    // stored filename falls back to that name.
    const Case cases[] = {
        {"null", nullptr, "image", "null"},
        {"no_header_media", json(R"({"components": []})"), "image", "null"},
        {"header_media_not_map", json(R"({"header_media": "https://x/a.png"})"), "image", "null"},
        {"image", tpl(R"({"url": "  HTTPS://Cdn.Example/Media/Menu.PNG  ", "format": "image",
                          "mime_type": "image/png", "file_size": 2048})"), "image",
         R"({"kind": "image", "link": "HTTPS://Cdn.Example/Media/Menu.PNG", "auto": true,
             "mime_type": "image/png", "file_size": 2048, "display_name": "Menu.PNG"})"},
        {"plain_http", tpl(R"({"url": "http://cdn.example/a.png"})"), "image", "null"},
        {"empty_url", tpl(R"({"url": null})"), "image", "null"},
        {"temporary", tpl(R"({"url": "https://cdn.example/a.png", "temporary": true})"), "image", "null"},
        {"temporary_text", tpl(R"({"url": "https://cdn.example/a.png", "temporary": "true"})"), "image",
         R"({"kind": "image", "link": "https://cdn.example/a.png", "auto": true, "mime_type": null,
             "file_size": null, "display_name": "a.png"})"},
        {"whatsapp_cdn", tpl(R"({"url": "https://MMG.WhatsApp.net/v/t62/a.jpg"})"), "image", "null"},
        {"facebook_cdn", tpl(R"({"url": "https://scontent.xx.fbcdn.net/a.jpg"})"), "image", "null"},
        {"other_kind", tpl(R"({"url": "https://cdn.example/a.mp4", "format": "VIDEO"})"), "image", "null"},
        {"kind_from_format", tpl(R"({"url": "https://cdn.example/files/menu.pdf?sig=1/2&x=y", "format": "DOCUMENT"})"),
         "", R"({"kind": "document", "link": "https://cdn.example/files/menu.pdf?sig=1/2&x=y", "auto": true,
                 "filename": "2&x=y", "mime_type": null, "file_size": null})"},
        {"no_kind_no_format", tpl(R"({"url": "https://cdn.example/a.pdf"})"), "", "null"},
        {"unknown_kind", tpl(R"({"url": "https://cdn.example/a.gif"})"), "sticker", "null"},
        {"upper_kind_argument", tpl(R"({"url": "https://cdn.example/a.mp4"})"), "VIDEO",
         R"({"kind": "video", "link": "https://cdn.example/a.mp4", "auto": true, "mime_type": null,
             "file_size": null, "display_name": "a.mp4"})"},
        {"document_name_from_link", tpl(R"({"url": "https://cdn.example/files/menu.pdf?v=3", "filename": ""})"),
         "document", R"({"kind": "document", "link": "https://cdn.example/files/menu.pdf?v=3", "auto": true,
                         "filename": "menu.pdf", "mime_type": null, "file_size": null})"},
        {"image_name_from_link", tpl(R"({"url": "https://cdn.example/files/menu.pdf?v=3"})"), "image",
         R"({"kind": "image", "link": "https://cdn.example/files/menu.pdf?v=3", "auto": true, "mime_type": null,
             "file_size": null, "display_name": "menu.pdf"})"},
        {"stored_filename", tpl(R"({"url": "https://cdn.example/x", "filename": "Fiyat Listesi.pdf",
                                    "format": "document"})"), "document",
         R"({"kind": "document", "link": "https://cdn.example/x", "auto": true, "filename": "Fiyat Listesi.pdf",
             "mime_type": null, "file_size": null})"},
    };
    for (const Case& c : cases) {
        const Json media = auto_header_media(c.tpl, c.kind);
        // Comparing dumps rather than Json values also pins key order: documents carry "filename"
        // before mime_type, images and videos carry display_name last.
        EXPECT_EQ(pyjson::dumps(media), pyjson::dumps(json(c.media))) << c.name;
    }
}

}  // namespace
}  // namespace qv::client
