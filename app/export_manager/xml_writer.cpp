// The XML writer: our own buffered byte writer, because the bytes are fixed exactly (single-quoted
// declaration, "<tag />" for empty elements, character references for tab and line breaks in attributes)
// and no stream writer produces them.
#include <memory>
#include <string>
#include <string_view>

#include "app/export_manager/export_errors.h"
#include "app/export_manager/record_values.h"
#include "app/export_manager/writers.h"
#include "app/freshness/freshness.h"

namespace qv::export_manager {

namespace {

// 65536 bytes: once the buffer holds at least this much it goes to the file in one write, rather
// than one write per small piece.
constexpr std::size_t kFlushBytes = 1 << 16;

// Bytes collected in memory and handed to the file in blocks.
class ByteWriter {
public:
    // The extra 4096 bytes of room usually lets the append that crosses the threshold fit without
    // the string growing. A longer piece still grows it.
    explicit ByteWriter(OutputFile& out) : out_(out) { buffer_.reserve(kFlushBytes + 4096); }
    ByteWriter& operator<<(std::string_view bytes) {
        buffer_ += bytes;
        if (buffer_.size() >= kFlushBytes) flush();
        return *this;
    }
    // Bytes below the threshold stay only in the buffer, and the implicit destructor does not
    // write them, so this must run before the file is closed.
    void flush() {
        if (buffer_.empty()) return;
        out_.write(buffer_);
        buffer_.clear();
    }

private:
    OutputFile& out_;
    std::string buffer_;
};

// Element text, already through xml_safe: &, < and > escaped.
std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Attribute value: also the double quote, and tab and line breaks as character references.
std::string escape_attribute(std::string_view raw) {
    // Cleans the raw value itself. Tab, LF and CR become references because an XML parser
    // normalizes them to spaces inside attribute values.
    const std::string text = xml_safe(raw);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#09;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

// An element with its text; the short form when the text is empty once cleaned.
void element(ByteWriter& w, std::string_view indent, std::string_view tag, std::string_view raw) {
    // escape_text gets the already cleaned text, so xml_safe runs once per value.
    const std::string text = xml_safe(raw);
    w << indent << "<" << tag;
    if (text.empty()) {
        w << " />";
    } else {
        w << ">" << escape_text(text) << "</" << tag << ">";
    }
}

void attribute(ByteWriter& w, std::string_view name, std::string_view value) {
    w << " " << name << "=\"" << escape_attribute(value) << "\"";
}

void write_reviews(ByteWriter& w, const std::vector<Review>& reviews) {
    // sayi is the size of the list passed in, so it counts the reviews written after the caller's
    // cap, not all of the record's reviews.
    w << "\n    <yorumlar sayi=\"" << std::to_string(reviews.size()) << "\">";
    std::size_t position = 0;
    for (const Review& r : reviews) {
        w << "\n      <yorum";
        // Positions count from 1: the third review gets sira="3".
        attribute(w, "sira", std::to_string(++position));
        if (!r.author.empty()) attribute(w, "yazar", r.author);
        if (const std::string rating = value_text(r.rating); !rating.empty()) attribute(w, "puan", rating);
        if (!r.date.empty()) attribute(w, "tarih", r.date);
        if (r.precise && r.dt) attribute(w, "tarih_iso", freshness::format_ymd(*r.dt));
        if (!r.language.empty()) attribute(w, "dil", r.language);
        if (!r.reply.empty()) attribute(w, "isletme_yaniti", r.reply);
        // The review text becomes element content, so it takes escape_text after xml_safe. An
        // empty text gives the short form.
        if (const std::string text = xml_safe(r.text); text.empty()) {
            w << " />";
        } else {
            w << ">" << escape_text(text) << "</yorum>";
        }
    }
    w << "\n    </yorumlar>";
}

}  // namespace

void export_xml(RecordSource& records, const std::filesystem::path& path, const WriterOptions& options) {
    const FileOps& ops = options.file_ops ? *options.file_ops : real_file_ops();
    // The target is probed before any record is read, so an unwritable path fails without doing
    // any work.
    check_writable(path, ops);

    const Keys keys = normalize_columns(options.columns, XML_DEFAULT_COLUMNS);
    // Reviews are also read when a chosen column is derived from them, even when no review
    // elements are written.
    const bool read_reviews = options.reviews || needs_reviews(keys);
    bool with_place_id = false;
    std::vector<std::string_view> tags;
    for (const std::string& key : keys) {
        if (key == "place_id") with_place_id = true;
        // tags stays index-aligned with keys, so tags[k] names the element for keys[k]. place_id
        // gets an entry too, but the loop skips it.
        tags.push_back(column_spec(key)->xml_tag);
    }
    // One timestamp serves the root's tarih attribute and every row's freshness, so all rows are
    // judged against the same moment.
    const freshness::DateTime now = freshness::to_local((options.clock ? *options.clock : system_clock()).now());
    const std::int64_t n = records.length();

    // Bytes go to the temporary path; the real path changes only at commit.
    AtomicTarget target(path, ops);
    {
        // The inner scope ends the file's life before commit.
        const std::unique_ptr<OutputFile> file = ops.open_output(target.temp_path());
        ByteWriter w(*file);
        // The root start tag is left open: it ends with ">" at the first record, or as " />" when
        // there is none.
        w << "<?xml version='1.0' encoding='utf-8'?>\n<isletmeler";
        attribute(w, "kayit_sayisi", std::to_string(n));
        attribute(w, "tarih", freshness::format_ymd_hms(now));

        std::int64_t i = 0;
        records.rewind();
        while (const Json* record = records.next()) {
            tick(++i, n, options.progress, options.cancel, TICK_ROWS);
            std::pair<std::vector<Review>, std::optional<freshness::DateTime>> reviews;
            if (read_reviews) reviews = business_reviews(*record, MAX_REVIEWS_PER_BUSINESS);
            const std::vector<Json> values = row_values(*record, keys, reviews.first, reviews.second, false, now);
            if (i == 1) w << ">";
            w << "\n  <isletme>";
            std::string place_id;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                std::string text = value_text(values[k]);
                // A freshness value of an em dash is written as an empty element instead of the
                // dash.
                if (keys[k] == "freshness" && text == "\u2014") text.clear();
                // place_id is held back and written after the reviews, as the record's last child.
                if (keys[k] == "place_id") {
                    place_id = std::move(text);
                    continue;
                }
                element(w, "\n    ", tags[k], text);
            }
            // Reviews read only for a derived column are not written.
            if (options.reviews && !reviews.first.empty()) write_reviews(w, reviews.first);
            if (with_place_id) element(w, "\n    ", "place_id", place_id);
            w << "\n  </isletme>";
        }
        // With no records the output is <isletmeler kayit_sayisi="0" tarih="..." />.
        w << (i > 0 ? "\n</isletmeler>" : " />");
        // Writes the tail still under the flush threshold before the file is closed.
        w.flush();
        file->close();
    }
    // A cancel that arrives after the last record still discards the file.
    check_cancel(options.cancel);
    target.commit();
    // The final (n, n) is reported only after commit has returned.
    if (options.progress) options.progress(n, n);
}

}  // namespace qv::export_manager
