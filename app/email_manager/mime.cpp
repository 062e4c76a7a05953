/*
 * Builds a complete multipart/mixed message as one string: From, To, Subject, Date and Message-ID
 * headers, a base64 plain-text body part, then one base64 part for each attachment that is still a
 * regular file. Header helpers strip control characters, quote or encode display names, split text
 * into Q or B encoded words chunk by chunk, and percent-encode file names. The time and the random
 * bytes for the boundary and Message-ID come from a MimeSources pair, so callers can fix them.
 * Attachments are read in blocks and encoded straight into the output, whose capacity is reserved
 * from a size estimate.
 */
#include "app/email_manager/mime.h"

#include <QMimeDatabase>
#include <QString>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "app/common/crypto.h"
#include "app/common/pytext.h"

namespace qv::email {

namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::size_t kLineBytes = 57;  // 76 base64 characters
// A multiple of kLineBytes (57 × 16384 bytes), so every block but the last ends on a full line and
// no '=' padding appears inside a file's encoding.
constexpr std::size_t kReadBlock = kLineBytes * 1024 * 16;

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Unwrapped base64 with '=' padding for a one- or two-byte tail; for example the single byte 0x4D
// gives v = 0x4D0000 and "TQ==".
std::string base64_plain(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = p[i] << 16;
        if (i + 1 < bytes.size()) v |= p[i + 1] << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Bytes written as themselves inside a Q-encoded word; space becomes '_' and every other byte
// becomes =XX.
bool q_plain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
           c == '+' || c == '-' || c == '/';
}

// Encoded width of one byte in Q form: an 'é' (two UTF-8 bytes) counts 6.
std::size_t q_length(unsigned char c) { return (q_plain(c) || c == ' ') ? 1 : 3; }

void append_q(std::string& out, std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '_';
        } else if (q_plain(c)) {
            out += ch;
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

constexpr std::string_view kQPrefix = "=?utf-8?q?";
constexpr std::string_view kBPrefix = "=?utf-8?b?";
constexpr std::size_t kWordFrame = 12;  // prefix (10) + "?=" (2)

// Picks Q when it is no longer than B: "Grüße" is 7 bytes, Q length 1+1+6+6+1 = 15 against B
// length (7+2)/3*4 = 12, so it becomes a B word.
std::string one_word(std::string_view bytes, bool force_b) {
    std::size_t q_len = 0;
    for (const char c : bytes) q_len += q_length(static_cast<unsigned char>(c));
    const std::size_t b_len = (bytes.size() + 2) / 3 * 4;
    std::string word;
    if (!force_b && q_len <= b_len) {
        word.append(kQPrefix);
        append_q(word, bytes);
    } else {
        word.append(kBPrefix);
        word.append(base64_plain(bytes));
    }
    word.append("?=");
    return word;
}

// True when the name needs no encoding: printable ASCII only.
bool printable_ascii(std::string_view text) {
    for (const char c : text)
        if (c < ' ' || c > '~') return false;
    return true;
}

// C0 controls, DEL, C1 controls, and U+2028 and U+2029.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// A display name without its control characters (C0, DEL, C1, line and paragraph separators): a mail
// parser refuses a decoded header that holds a line break. A run of those that separate words (tab, line
// breaks) leaves one blank, so the words stay apart; none at either end.
std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = pytext::decode_next(text, pos);
        if (is_control(cp)) {
            // Only whitespace controls open a gap; others vanish without a blank, so "Anna\tBerg"
            // gives "Anna Berg" but "A\x01B" gives "AB".
            gap = gap || pytext::is_space(cp);
            continue;
        }
        // The blank goes in only before a kept character, so a gap at the start or end leaves
        // nothing, and none is added beside an existing space.
        if (gap && !out.empty() && out.back() != ' ' && cp != ' ') out += ' ';
        gap = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string hex_of(std::string_view bytes) { return crypto::to_hex(bytes); }

// Used for the Message-ID's right side: the text after the last '@', or "localhost" when there is
// none.
std::string domain_of(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? std::string("localhost") : std::string(address.substr(at + 1));
}

std::string base_name(const std::filesystem::path& path) { return path.filename().string(); }

// Appends the body as base64 of its UTF-8 bytes in canonical CRLF form.
void append_body(std::string& out, std::string_view body) {
    std::string canonical;
    canonical.reserve(body.size() + body.size() / 32);
    for (std::size_t i = 0; i < body.size(); ++i) {
        // A bare LF becomes CRLF while an existing CRLF is kept: "a\nb" becomes "a\r\nb"; a lone
        // CR is left as is.
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) canonical += '\r';
        canonical += body[i];
    }
    detail::append_base64_lines(out, canonical);
}

// Each 57-byte line becomes 76 characters plus CRLF, 78 in all: 100 bytes take 2 lines, 156
// characters.
std::size_t encoded_size(std::uintmax_t bytes) {
    const std::uintmax_t lines = (bytes + kLineBytes - 1) / kLineBytes;
    return static_cast<std::size_t>(lines * 78);
}

// Throws when the file cannot be opened or a read fails; reaching the end sets only failbit, so a
// normal end is not reported as an error.
void append_file(std::string& out, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read attachment " + base_name(path));
    std::string block(kReadBlock, '\0');
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        detail::append_base64_lines(out, std::string_view(block.data(), got));
    }
    if (in.bad()) throw std::runtime_error("cannot read attachment " + base_name(path));
}

}  // namespace

namespace detail {

// Cuts the input into 57-byte lines, each ending in CRLF; only the last line of a call can carry
// padding, which is why callers feeding blocks use multiples of 57. Empty input appends nothing.
void append_base64_lines(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += kLineBytes) {
        const std::string_view line = bytes.substr(i, kLineBytes);
        const std::size_t full = line.size() / 3 * 3;
        const auto* p = reinterpret_cast<const unsigned char*>(line.data());
        for (std::size_t k = 0; k < full; k += 3) {
            const unsigned v = (p[k] << 16) | (p[k + 1] << 8) | p[k + 2];
            const char quad[4] = {kB64[v >> 18], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
            out.append(quad, 4);
        }
        if (full < line.size()) out.append(base64_plain(line.substr(full)));
        out.append(kCrlf);
    }
}

// Splits text into encoded words folded with CRLF and a space; first_room bounds the first word,
// 75 each later one, since a folded line starts with a blank. Each word chooses Q or B on its own.
std::string encoded_words(std::string_view text, std::size_t first_room, bool force_b) {
    std::string out;
    std::size_t room = first_room;
    std::size_t pos = 0;
    // An empty text gives an empty string rather than an empty encoded word.
    if (text.empty()) return out;
    while (pos < text.size()) {
        // Take whole code points while the cheaper encoding of the chunk still fits the room.
        std::size_t end = pos;
        std::size_t q_len = 0;
        while (end < text.size()) {
            std::size_t next = end;
            pytext::decode_next(text, next);
            std::size_t q_more = 0;
            for (std::size_t k = end; k < next; ++k) q_more += q_length(static_cast<unsigned char>(text[k]));
            const std::size_t bytes = next - pos;
            const std::size_t b_len = (bytes + 2) / 3 * 4;
            const std::size_t best = force_b ? b_len : std::min(q_len + q_more, b_len);
            // The first code point is always taken even when it overflows the room, so the loop
            // always advances. With a room of 67 the frame of 12 leaves 55 characters of encoded
            // text.
            if (end > pos && kWordFrame + best > room) break;
            q_len += q_more;
            end = next;
        }
        if (!out.empty()) out.append("\r\n ");
        out.append(one_word(text.substr(pos, end - pos), force_b));
        pos = end;
        room = 75;
    }
    return out;
}

// An empty cleaned name gives the bare address; ASCII without specials goes in as is; ASCII with
// specials is quoted with backslash escapes, so Doe, Jane gives "Doe, Jane" <address>; anything
// else becomes encoded words, with 6 characters kept for "From: ".
std::string from_header_value(std::string_view raw_name, std::string_view address) {
    const std::string name = without_controls(raw_name);
    const std::string_view display_name = name;
    if (display_name.empty()) return std::string(address);
    std::string out;
    if (printable_ascii(display_name)) {
        constexpr std::string_view specials = "()<>[]@,:;.\"\\";
        if (display_name.find_first_of(specials) == std::string_view::npos) {
            out = std::string(display_name);
        } else {
            out += '"';
            for (const char c : display_name) {
                if (c == '\\' || c == '"') out += '\\';
                out += c;
            }
            out += '"';
        }
    } else {
        out = encoded_words(display_name, 75 - 6);
    }
    out += " <";
    out += address;
    out += '>';
    return out;
}

// Keeps letters, digits and _ . - ~ and percent-encodes every other UTF-8 byte: "a b.pdf" gives
// "utf-8''a%20b.pdf".
std::string rfc2231_filename(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "utf-8''";
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.' || c == '-' || c == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string media_type_for(std::string_view file_name) {
    // Only the extension counts: a whole-name pattern such as "README" is not a media type of the file.
    const std::size_t dot = file_name.rfind('.');
    // No extension, a leading-dot name such as ".profile", or a trailing dot gives octet-stream
    // without asking the database.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return "application/octet-stream";
    const std::string probe = "file" + std::string(file_name.substr(dot));
    // Built once and shared by all calls.
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(probe), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return "application/octet-stream";
    return type.name().toStdString();
}

// Always formatted in UTC with a +0000 offset.
std::string rfc5322_date(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&t, &utc);
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buf;
}

}  // namespace detail

MimeSources default_mime_sources() {
    return {[] { return std::chrono::system_clock::now(); }, [](std::size_t n) { return crypto::random_bytes(n); }};
}

std::string build_mime_message(const MailContent& mail, const MimeSources& sources) {
    struct Part {
        std::filesystem::path path;
        std::uintmax_t size;
    };
    std::vector<Part> parts;
    for (const std::string& name : mail.attachments) {
        const std::filesystem::path path(name);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) continue;  // gone since it was chosen
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        // A size that cannot be read counts as 0; it only affects the reserve estimate.
        parts.push_back({path, ec ? 0 : size});
    }

    // The base64 alphabet has no '_', so no encoded line can match a boundary line; 12 random
    // bytes add 24 hex characters.
    std::string boundary = "=_qv_";
    boundary += hex_of(sources.random_bytes(12));
    std::string message_id = "<";
    message_id.append(hex_of(sources.random_bytes(16))).append("@").append(domain_of(mail.from_address)).append(">");

    // A capacity estimate, not a limit: the body is doubled to allow for CRLF growth, the subject
    // quadrupled for encoding, each path tripled.
    std::size_t expected = 1024 + mail.subject.size() * 4 + encoded_size(mail.body.size() * 2);
    for (const Part& part : parts) expected += 512 + part.path.native().size() * 3 + encoded_size(part.size);

    std::string out;
    out.reserve(expected);
    out.append("From: ").append(detail::from_header_value(mail.display_name, mail.from_address)).append(kCrlf);
    // The recipient is inserted exactly as given, with no encoding.
    out.append("To: ").append(mail.to).append(kCrlf);
    // 76 minus the 9 characters of "Subject: ".
    out.append("Subject: ").append(detail::encoded_words(mail.subject, 76 - 9)).append(kCrlf);
    out.append("Date: ").append(detail::rfc5322_date(sources.now())).append(kCrlf);
    out.append("Message-ID: ").append(message_id).append(kCrlf);
    out.append("MIME-Version: 1.0").append(kCrlf);
    out.append("Content-Type: multipart/mixed; boundary=\"").append(boundary).append("\"").append(kCrlf);
    out.append(kCrlf);

    out.append("--").append(boundary).append(kCrlf);
    out.append("Content-Type: text/plain; charset=\"utf-8\"").append(kCrlf);
    out.append("Content-Transfer-Encoding: base64").append(kCrlf).append(kCrlf);
    append_body(out, mail.body);

    // Each part is named by its file name only; a read error in append_file throws out of the
    // whole build, so no partial message is returned.
    for (const Part& part : parts) {
        const std::string name = base_name(part.path);
        out.append("--").append(boundary).append(kCrlf);
        out.append("Content-Type: ").append(detail::media_type_for(name)).append(kCrlf);
        out.append("Content-Transfer-Encoding: base64").append(kCrlf);
        out.append("Content-Disposition: attachment;").append(kCrlf);
        out.append(" filename*=").append(detail::rfc2231_filename(name)).append(kCrlf).append(kCrlf);
        append_file(out, part.path);
    }
    // The closing delimiter with its trailing "--" ends the multipart body.
    out.append("--").append(boundary).append("--").append(kCrlf);
    return out;
}

}  // namespace qv::email
