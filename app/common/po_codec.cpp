/*
 * Reads gettext .po text into entries and catalogues, and encodes and decodes the binary .mo
 * format. Text is decoded with replacement, split into lines keeping their ends, and fed line by
 * line to Reader, which gathers msgid, msgstr and fuzzy flags and records each entry's line range.
 * parse_po keeps only translated, non-fuzzy entries. write_mo lays out the header, the two offset
 * tables and the zero-terminated strings, and read_mo checks every offset against the input's size
 * before copying strings out.
 */
#include "app/common/po_codec.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "app/common/pytext.h"

namespace qv::po {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Collects the pieces of one entry at a time.
class Reader {
public:
    // Each line closes the current entry or adds to it. A msgid or comment after a msgstr starts a
    // new entry, and a quoted line continues the current msgid or msgstr.
    void line(std::string_view raw, std::size_t index) {
        const std::string line = pytext::strip(raw);
        if (line.empty()) {
            flush();
            return;
        }
        if (line[0] == '#') {
            // A comment after a translation opens the next entry: its flags belong there.
            if (mode_ == Mode::msgstr) flush();
            if (starts_with(line, "#,") && line.find("fuzzy") != std::string::npos) fuzzy_ = true;
        } else if (starts_with(line, "msgid ")) {
            if (mode_ == Mode::msgstr) flush();
            mode_ = Mode::msgid;
            msgid_ += unquote(std::string_view(line).substr(6));
        } else if (starts_with(line, "msgstr")) {
            mode_ = Mode::msgstr;
            const std::size_t blank = line.find(' ');
            // A bare "msgstr" with no blank adds nothing.
            if (blank != std::string::npos) msgstr_ += unquote(std::string_view(line).substr(blank + 1));
        } else if (line[0] == '"') {
            (mode_ == Mode::msgid ? msgid_ : msgstr_) += unquote(line);
        }
        // Anything else (msgctxt, msgid_plural, ...) is not read.
        if (!first_line_) first_line_ = index;
        last_line_ = index;
    }

    // Flushes so that a final entry without a trailing blank line is kept.
    std::vector<Entry> finish(std::vector<LineRange>* lines) {
        flush();
        if (lines) *lines = std::move(lines_);
        return std::move(entries_);
    }

private:
    enum class Mode { none, msgid, msgstr };

    void flush() {
        // An entry with neither text is dropped together with its range.
        if (!msgid_.empty() || !msgstr_.empty()) {
            entries_.push_back({std::move(msgid_), std::move(msgstr_), fuzzy_});
            lines_.push_back({first_line_.value_or(0), last_line_ + 1});
        }
        first_line_.reset();
        msgid_.clear();
        msgstr_.clear();
        mode_ = Mode::none;
        fuzzy_ = false;
    }

    std::vector<Entry> entries_;
    std::vector<LineRange> lines_;
    std::optional<std::size_t> first_line_;
    std::size_t last_line_ = 0;
    std::string msgid_;
    std::string msgstr_;
    Mode mode_ = Mode::none;
    bool fuzzy_ = false;
};

void put_u32(std::string& out, std::uint32_t v) {
    // Little-endian: the lowest byte first.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr std::uint32_t MO_MAGIC = 0x950412de;

}  // namespace

// Example: "\"ab\\\"c\"" gives ab"c. Without a matching pair of quotes, the leading and trailing
// quotes are trimmed instead. A backslash at the very end is kept as it is.
std::string unquote(std::string_view piece) {
    const std::string s = pytext::strip(piece);
    std::string_view body = s;
    if (body.size() >= 2 && body.front() == '"' && body.back() == '"') {
        body = body.substr(1, body.size() - 2);
    } else {
        const std::size_t first = body.find_first_not_of('"');
        if (first == std::string_view::npos) return {};
        body = body.substr(first, body.find_last_not_of('"') - first + 1);
    }
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\' || i + 1 == body.size()) {
            out.push_back(c);
            continue;
        }
        const char next = body[++i];
        switch (next) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            default: out.push_back(next); break;  // \" and \\ included: the character itself
        }
    }
    return out;
}

// Each line keeps its end, and "\r\n" counts as one end. Example: "a\r\nb\nc" gives "a\r\n", "b\n"
// and "c"; an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

namespace {

std::vector<Entry> read_entries(std::string_view text, std::vector<LineRange>* lines) {
    // Replacing undecodable bytes never adds or removes a line end, so the ranges hold for the raw text too.
    const std::string decoded = pytext::decode_utf8_replace(text);
    const std::vector<std::string_view> all = split_lines(decoded);
    Reader reader;
    for (std::size_t i = 0; i < all.size(); ++i) reader.line(all[i], i);
    return reader.finish(lines);
}

}  // namespace

std::vector<Entry> parse_po_entries(std::string_view text) { return read_entries(text, nullptr); }

std::vector<Entry> parse_po_entries(std::string_view text, std::vector<LineRange>& lines) {
    return read_entries(text, &lines);
}

Catalogue parse_po(std::string_view text) {
    Catalogue catalogue;
    for (Entry& e : parse_po_entries(text)) {
        // Skips the header (empty msgid), untranslated entries and fuzzy ones; a later duplicate
        // msgid replaces an earlier one.
        if (e.msgid.empty() || e.msgstr.empty() || e.fuzzy) continue;
        catalogue.insert_or_assign(std::move(e.msgid), std::move(e.msgstr));
    }
    return catalogue;
}

// Reverses unquote for the escapes it knows.
std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c); break;
        }
    }
    out.push_back('"');
    return out;
}

std::string default_header() { return "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n"; }

std::string write_mo(const Catalogue& entries) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t n = entries.size();
    // The header is seven 32-bit words, 28 bytes, so the id table starts right after it. Each
    // table entry is a length and an offset, 8 bytes.
    const std::uint64_t ids_table = 28;
    const std::uint64_t strs_table = ids_table + 8 * n;
    std::uint64_t total = strs_table + 8 * n;
    for (const auto& [id, str] : entries) total += id.size() + str.size() + 2;
    // Checked before writing, so every offset and length cast to 32 bits below fits. Example: ids
    // "a", "b" with texts "x", "yz" give tables at 28 and 44, string data at 60, and 69 bytes in
    // all.
    if (total > limit) throw std::length_error("catalogue too large for the MO format");

    std::string out;
    out.reserve(static_cast<std::size_t>(total));
    put_u32(out, MO_MAGIC);
    put_u32(out, 0);  // revision
    put_u32(out, static_cast<std::uint32_t>(n));
    put_u32(out, static_cast<std::uint32_t>(ids_table));
    put_u32(out, static_cast<std::uint32_t>(strs_table));
    put_u32(out, 0);  // hash table size
    put_u32(out, 0);  // hash table offset

    // Each string is followed by a zero byte that is not counted in its length, so the next offset
    // is size + 1 further on.
    std::uint64_t offset = strs_table + 8 * n;
    for (const auto& entry : entries) {
        put_u32(out, static_cast<std::uint32_t>(entry.first.size()));
        put_u32(out, static_cast<std::uint32_t>(offset));
        offset += entry.first.size() + 1;
    }
    for (const auto& entry : entries) {
        put_u32(out, static_cast<std::uint32_t>(entry.second.size()));
        put_u32(out, static_cast<std::uint32_t>(offset));
        offset += entry.second.size() + 1;
    }
    for (const auto& entry : entries) {
        out += entry.first;
        out.push_back('\0');
    }
    for (const auto& entry : entries) {
        out += entry.second;
        out.push_back('\0');
    }
    return out;
}

std::optional<Catalogue> read_mo(std::string_view bytes) {
    // Twenty bytes hold the magic, revision, count and both table offsets read below.
    if (bytes.size() < 20) return std::nullopt;
    const auto byte = [&](std::uint64_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    const auto le = [&](std::uint64_t at) { return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24; };
    const auto be = [&](std::uint64_t at) { return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3); };
    bool little;
    if (le(0) == MO_MAGIC) {
        little = true;
    } else if (be(0) == MO_MAGIC) {
        little = false;
    } else {
        return std::nullopt;
    }
    const auto word = [&](std::uint64_t at) -> std::uint64_t { return little ? le(at) : be(at); };

    // Major revisions 0 and 1 share the tables read here.
    if ((word(4) >> 16) > 1) return std::nullopt;
    const std::uint64_t size = bytes.size();
    const std::uint64_t n = word(8);
    const std::uint64_t ids_table = word(12);
    const std::uint64_t strs_table = word(16);
    // Both tables must lie wholly inside the input, so every table read below stays in range.
    // Everything is widened to 64 bits, so the sums cannot wrap.
    if (ids_table + 8 * n > size || strs_table + 8 * n > size) return std::nullopt;

    // A string must end inside the file (room for its zero byte). Strings may share bytes, but a
    // file whose strings add up to far more than its size is refused rather than copied out.
    std::uint64_t budget = 4 * size;
    const auto string_at = [&](std::uint64_t entry) -> std::optional<std::string_view> {
        const std::uint64_t length = word(entry);
        const std::uint64_t offset = word(entry + 4);
        // The check rejects a string whose terminating byte would fall at or past the end.
        if (offset + length >= size || length > budget) return std::nullopt;
        budget -= length;
        return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    };
    Catalogue catalogue;
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto id = string_at(ids_table + 8 * i);
        const auto str = string_at(strs_table + 8 * i);
        // One bad string refuses the whole file.
        if (!id || !str) return std::nullopt;
        catalogue.insert_or_assign(std::string(*id), std::string(*str));
    }
    return catalogue;
}

}  // namespace qv::po
