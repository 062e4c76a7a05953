#pragma once
// Our MIME builder: one multipart/mixed message with a UTF-8 plain-text body and file attachments.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::email {

struct MailContent {
    std::string from_address;
    std::string display_name;  // may be empty
    std::string to;
    std::string subject;
    std::string body;
    std::vector<std::string> attachments;  // file paths; missing files are left out
};

// What varies between two builds of the same mail: the time of the Date header and the random
// bytes behind the boundary and the Message-ID. Tests inject both to compare exact bytes.
struct MimeSources {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::string(std::size_t)> random_bytes;
};
MimeSources default_mime_sources();

// The whole message with CRLF line ends, ready for DATA (before dot-stuffing). Attachments are read
// from disk now and encoded as they are read. Throws std::runtime_error when a present file cannot be read.
std::string build_mime_message(const MailContent& mail, const MimeSources& sources);

namespace detail {
// The "From" value: the bare address, "Name <addr>", a quoted name, or encoded words for a name
// that is not plain printable ASCII.
std::string from_header_value(std::string_view display_name, std::string_view address);
// RFC 2047 encoded words (UTF-8, Q or B per word, whichever is shorter), each at most 75 characters,
// joined by CRLF + blank. `first_room` is the room the first word has on its line.
std::string encoded_words(std::string_view text, std::size_t first_room = 75, bool force_b = false);
// RFC 2231 value of filename*: utf-8'' and every byte but letters, digits and _.-~ percent-encoded.
std::string rfc2231_filename(std::string_view name);
// The media type that the file name's extension maps to, else application/octet-stream.
std::string media_type_for(std::string_view file_name);
// RFC 5322 date, e.g. "Mon, 14 Dec 2026 16:20:50 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point when);
// Appends base64 of `bytes` in lines of 76 characters, each ended by CRLF. `bytes` should be a
// multiple of 57 long except for the last piece of a stream.
void append_base64_lines(std::string& out, std::string_view bytes);
}  // namespace detail

}  // namespace qv::email
