/*
 * Encodes requests for the gateway. query_string turns a JSON map into a form-encoded query,
 * writing each value through text_of. multipart_body draws a random boundary that occurs in no
 * field value or file content, then writes the fields followed by the files. media_type_of looks a
 * file extension up in a fixed table. The only state is the per-thread random engine behind the
 * boundary.
 */
#include "client/wire.h"

#include <algorithm>
#include <random>

#include "client/values.h"

namespace qv::client {

namespace {

// application/x-www-form-urlencoded, as browsers and form libraries write it: blank as "+", the rest of
// everything but letters, digits and "-._~" as %XX.
void append_encoded(std::string& out, std::string_view text) {
    // Each byte outside the kept set is split into its high and low four bits, so "+" becomes
    // "%2B". Multi-byte UTF-8 characters are encoded byte by byte.
    constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
}

// Only null and "" are dropped, unlike is_set: false and 0 are still sent.
bool dropped(const Json& value) { return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()); }

// Quotes in a Content-Disposition parameter, the way browsers escape them.
std::string disposition_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Only quotes and line breaks are replaced; every other byte of a name or file name is
        // written as it is.
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

std::string random_boundary() {
    // Seeded once per thread, so calls on different threads share no engine.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    constexpr char hex[] = "0123456789abcdef";
    std::string boundary;
    // Each character takes the low four bits of one draw, giving 32 hex characters.
    for (int i = 0; i < 32; ++i) boundary += hex[engine() & 0x0F];
    return boundary;
}

}  // namespace

std::string query_string(const Json& params) {
    std::string out;
    if (!params.is_object()) return out;
    auto add = [&out](std::string_view name, const Json& value) {
        if (dropped(value)) return;
        // The prefix is "?" only before the first pair actually written, so leading dropped
        // entries do not leave a stray "&".
        out += out.empty() ? '?' : '&';
        append_encoded(out, name);
        out += '=';
        append_encoded(out, text_of(value));
    };
    for (const auto& [name, value] : params.items()) {
        if (value.is_array()) {
            // Each element of a list is added under the same name, so {"a": [1, 2]} gives
            // "?a=1&a=2".
            for (const Json& element : value) add(name, element);
        } else {
            add(name, value);
        }
    }
    return out;
}

MultipartBody multipart_body(const FormFields& fields, const std::vector<FilePart>& files) {
    std::string boundary;
    // Only field values and file contents are checked for the boundary; names and file names are
    // not.
    auto occurs = [&boundary, &fields, &files] {
        return std::any_of(fields.begin(), fields.end(),
                           [&](const auto& f) { return f.second.find(boundary) != std::string::npos; }) ||
               std::any_of(files.begin(), files.end(),
                           [&](const FilePart& f) { return f.content.find(boundary) != std::string::npos; });
    };
    // A new boundary is drawn until none of the parts contains it.
    do boundary = random_boundary();
    while (occurs());

    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + disposition_value(name) +
                "\"\r\n\r\n" + value + "\r\n";
    }
    for (const FilePart& file : files) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + disposition_value(file.name) +
                "\"; filename=\"" + disposition_value(file.filename) + "\"\r\nContent-Type: " + file.content_type +
                "\r\n\r\n";
        // The file bytes are copied unchanged, with no transfer encoding.
        body += file.content;
        body += "\r\n";
    }
    // The closing delimiter adds "--" after the boundary.
    body += "--" + boundary + "--\r\n";
    return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

std::string media_type_of(std::string_view filename) {
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Entry table[] = {
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".mp4", "video/mp4"},
        {".3gp", "video/3gpp"},
        {".3gpp", "video/3gpp"},
        {".pdf", "application/pdf"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".ppt", "application/vnd.ms-powerpoint"},
        {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {".txt", "text/plain"},
        {".csv", "text/csv"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".aac", "audio/aac"},
        {".amr", "audio/amr"},
    };
    // The last dot decides the extension, so "a.tar.gz" gives ".gz". A name without a dot gives
    // "".
    const auto dot = filename.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(filename.substr(dot));
    // Only ASCII letters are lower-cased, so "PHOTO.JPG" matches ".jpg".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    // A linear search over the table; an extension it lacks gives "".
    for (const Entry& entry : table) {
        if (entry.extension == extension) return std::string(entry.type);
    }
    return {};
}

}  // namespace qv::client
