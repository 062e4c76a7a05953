/*
 * Turns the funnel's result and the export options into the text the user sees, and writes the
 * kept rows out. summary_text builds the confirmation text from compare_summary_lines, the total
 * and kept counts, the dropped and note tallies, the previous-list reading, the column count and
 * an explanation when nothing is left. options_summary gives the one-line filter description that
 * record_history stores with the history entry. write_output opens an OutputRows source over the
 * rows for the length of the call and hands it either to export_all or to one writer from funcs;
 * its WriteResult is what record_history reads. The remaining helpers derive the default and
 * "_eslesenler" file names.
 */
#include "app/custom_export/output.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <unordered_map>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/custom_export/location.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/export_errors.h"

namespace qv::custom_export {

namespace {

// Indent and bullet that mark a line as a detail under the heading line before it.
constexpr std::string_view kBullet = "   • ";
// Used here only to fill write_output's error text; the column check itself is pdf_columns_ok.
constexpr int kPdfMaxColumns = 8;

// Counts shown to the user go through the localized digit grouping, not std::to_string.
std::string grouped(std::int64_t n) { return numbers::group_localized(n); }

std::string bullet(const std::string& text) { return std::string(kBullet) + text; }

// Only the last path component, so a summary line names the file and not its folder.
std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Joins at most the first three items, each mapped through `name`, separated by ", ". An empty
// list gives "". With four countries the result holds three names and the caller adds the ellipsis
// itself.
std::string first_names(const std::vector<std::string>& items, std::string (*name)(std::string_view)) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
        if (i > 0) out += ", ";
        out += name(items[i]);
    }
    return out;
}

}  // namespace

// Emits a headline for the comparison mode, then detail bullets only for counters above zero, then
// one bullet per compared file.
std::vector<std::string> compare_summary_lines(const CompareStats* stats) {
    std::vector<std::string> lines;
    if (!stats) return lines;
    // Records actually handed in once repeated businesses are dropped, e.g. new_in 120 with dups
    // 20 gives 100.
    const std::int64_t handed = stats->new_in - stats->dups;
    // The "new only" mode reports how many handed-in records matched earlier ones and how many new
    // businesses remain.
    if (stats->mode == M_NEW) {
        lines.push_back(tr("{n} kayıt · {m} tanesi önceki kayıtlarınızda var · {k} yeni işletme",
                           {{"n", grouped(handed)}, {"m", grouped(stats->matched)}, {"k", grouped(stats->after)}}));
    } else {
        // In merge mode the old side counts old rows added, businesses found on both sides, and
        // old rows without a key.
        const std::int64_t old = stats->old_added + stats->both + stats->old_keyless_added;
        lines.push_back(tr("{n} yeni kayıt + {o} eski kayıt · {b} işletme ikisinde de var (yeni kayıt kullanıldı) · "
                           "birleşik liste {u} işletme",
                           {{"n", grouped(handed)}, {"o", grouped(old)}, {"b", grouped(stats->both)},
                            {"u", grouped(stats->after)}}));
        // Merge-only detail bullets, each shown only when its count is above zero.
        if (stats->filled > 0)
            lines.push_back(bullet(tr("{n} kayıtta boş alanlar eski kayıttan dolduruldu", {{"n", grouped(stats->filled)}})));
        if (stats->missing_old > 0)
            lines.push_back(bullet(tr("{n} eski kayıt artık programda yok, birleştirmeye eklenemedi",
                                      {{"n", grouped(stats->missing_old)}})));
    }
    // These bullets apply to both modes.
    if (stats->dups > 0)
        lines.push_back(bullet(tr("{n} tekrar eden işletme bir kez yazıldı", {{"n", grouped(stats->dups)}})));
    if (stats->keyless_new > 0)
        lines.push_back(bullet(tr("{n} kaydın işletme kimliği yok — yeni sayıldı", {{"n", grouped(stats->keyless_new)}})));
    if (stats->skipped_same > 0) lines.push_back(bullet(tr("Aktarılan taramalar eski olarak da seçilmişti — yok sayıldı")));
    // One bullet per compared file, with its distinct business keys and its raw row count.
    for (const auto& file : stats->files) {
        lines.push_back(bullet(tr("{f}: {k} işletme kimliği ({r} satır)",
                                  {{"f", file_name(file.path)}, {"k", grouped(file.keys)}, {"r", grouped(file.rows)}})));
    }
    return lines;
}

// Separates "everything was already exported" from "filters removed everything". It needs a
// new-only comparison that matched at least one record and left no rows.
bool zero_new(const ExportResult& result) {
    return result.compare && result.compare->mode == M_NEW && result.compare->matched > 0 && result.rows.empty();
}

// Builds a list of lines and joins them with newlines. Each empty entry becomes a blank line that
// separates the sections.
std::string summary_text(const ExportResult& result, const ExportOptions* options) {
    std::vector<std::string> lines;
    // Comparison lines come first, followed by a blank separator line.
    if (result.compare) {
        lines = compare_summary_lines(result.compare.get());
        lines.emplace_back();
    }
    lines.push_back(tr("Toplam {n} → kalan {m}",
                       {{"n", std::to_string(result.total)}, {"m", std::to_string(result.kept())}}));
    if (result.all_records) lines.push_back(tr("Tüm kayıtlar (filtresiz) aktarılacak."));
    // Order is whatever ordered_dropped returns. The heading carries the sum of all dropped
    // counts, then one bullet per reason.
    const auto dropped = result.ordered_dropped();
    if (!dropped.empty()) {
        // E.g. reasons with 3 and 5 drops give a heading of 8 and two bullets.
        std::int64_t sum = 0;
        for (const auto& [key, n] : dropped) sum += n;
        lines.emplace_back();
        lines.push_back(tr("Elenen kayıtlar: {n}", {{"n", grouped(sum)}}));
        for (const auto& [key, n] : dropped) lines.push_back(bullet(reason_label(key) + ": " + grouped(n)));
    }
    if (!result.notes.empty()) {
        // Notes are copied and stable-sorted by count, largest first, so equal counts keep their
        // stored order.
        auto notes = result.notes.entries;
        std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        lines.emplace_back();
        lines.push_back(tr("Bilgi (kayıtlar tutuldu):"));
        for (const auto& [key, n] : notes) lines.push_back(bullet(note_label(key) + ": " + grouped(n)));
    }
    // Shown when any previous file was read or any read error occurred.
    if (result.prev_files > 0 || !result.prev_errors.empty()) {
        lines.emplace_back();
        lines.push_back(tr("Önceki liste: {f} dosya, {v} değer",
                           {{"f", grouped(result.prev_files)}, {"v", grouped(result.prev_values)}}));
        // At most the first three read errors are listed.
        for (std::size_t i = 0; i < result.prev_errors.size() && i < 3; ++i)
            lines.push_back(bullet(tr("Okunamadı:") + " " + result.prev_errors[i]));
    }
    if (options) {
        lines.emplace_back();
        // The count is taken after a to_dict/from_dict round trip, so it is the column list
        // from_dict yields for these options.
        lines.push_back(tr("Sütun: {n}", {{"n", std::to_string(from_dict(to_dict(*options)).columns.size())}}));
    }
    if (result.matched && result.matched->kept() > 0)
        lines.push_back(tr("Eşleşenler ayrı dosyaya da yazılacak: {n} kayıt", {{"n", grouped(result.matched->kept())}}));
    // When no row remains, one explanation is picked: all already exported, else the filter that
    // removed the last rows, else a plain notice.
    if (result.rows.empty()) {
        lines.emplace_back();
        if (zero_new(result)) {
            lines.push_back(tr("Yeni işletme yok — hepsi daha önce aktarılmış."));
        } else if (!result.last_reason.empty()) {
            lines.push_back(tr("Hiç kayıt kalmadı. Son kalan kayıtları eleyen filtre: {r}",
                               {{"r", reason_label(result.last_reason)}}));
        } else {
            lines.push_back(tr("Hiç kayıt kalmadı."));
        }
    }
    // No trailing newline; an empty `lines` would give "", but the total line is always present.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// all_records short-circuits, so no other option is described.
std::string options_summary(const ExportOptions& options) {
    if (options.all_records) return tr("Filtresiz");
    std::vector<std::string> parts;
    if (options.skip_fixed) parts.push_back(tr("Yalnız cep"));
    if (options.skip_corporate) parts.push_back(tr("Kurumsal numara yok"));
    if (options.skip_no_phone) parts.push_back(tr("Telefonlu"));
    if (options.country_mode == C_TR) parts.push_back(tr("Türkiye"));
    if (options.country_mode == C_FOREIGN) parts.push_back(tr("Yurt dışı"));
    // Selected countries with a non-empty list: up to three names, plus " …" when there are more
    // than three.
    if (options.country_mode == C_SELECTED && !options.countries.empty()) {
        std::string names = first_names(options.countries, &country_name);
        if (options.countries.size() > 3) names += " …";
        parts.push_back(std::move(names));
    }
    if (!options.provinces.empty()) {
        // Up to three provinces are named; four or more collapse to a count.
        parts.push_back(options.provinces.size() <= 3
                            ? first_names(options.provinces, &province_name)
                            : tr("{n} il", {{"n", std::to_string(options.provinces.size())}}));
    }
    if (!options.categories.empty()) {
        // A single category is shown by its own text; two or more become a count.
        parts.push_back(options.categories.size() == 1
                            ? options.categories.front()
                            : tr("{n} kategori", {{"n", std::to_string(options.categories.size())}}));
    }
    // One decimal with a comma as the separator: 4.5 prints "4.5" and becomes "4,5".
    if (options.min_rating > 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", options.min_rating);
        std::string r = buf;
        std::replace(r.begin(), r.end(), '.', ',');
        parts.push_back(tr("Puan {r}+", {{"r", r}}));
    }
    if (options.min_reviews > 0) parts.push_back(tr("En az {n} yorum", {{"n", std::to_string(options.min_reviews)}}));
    if (options.max_age_months > 0) parts.push_back(tr("Son {n} ay", {{"n", std::to_string(options.max_age_months)}}));
    if (options.skip_closed) parts.push_back(tr("Açık işletmeler"));
    if (options.require_email) parts.push_back(tr("E-postalı"));
    if (options.website == W_WITH) parts.push_back(tr("Web siteli"));
    if (options.website == W_WITHOUT) parts.push_back(tr("Web sitesiz"));
    if (options.compare_mode == M_NEW) parts.push_back(tr("Yalnız yeniler"));
    if (options.compare_mode == M_MERGE) parts.push_back(tr("Birleştirilmiş"));
    // No active filter at all gives a dedicated text instead of an empty string.
    if (parts.empty()) return tr("Filtre yok");
    std::string out;
    // Parts are joined with " · " in the fixed order they were added above.
    for (const auto& part : parts) {
        if (!out.empty()) out += " · ";
        out += part;
    }
    return out;
}

// The checks run before any source is opened, so a rejected call leaves nothing open.
WriteResult write_output(const RowList& rows, const std::vector<std::int64_t>& session_ids,
                         const ExportOptions& options, const std::filesystem::path& target,
                         std::string_view base_name, const Progress& progress, const CancelProbe& cancel,
                         const std::optional<std::vector<std::string>>& formats,
                         const export_manager::ExportFuncs& funcs) {
    if (!pdf_columns_ok(options))
        throw std::invalid_argument(tr("PDF en çok {n} sütun alabilir.", {{"n", std::to_string(kPdfMaxColumns)}}));
    // A null list and an empty list both raise ExportEmpty.
    if (!rows || rows->empty()) throw export_manager::ExportEmpty();
    std::optional<export_manager::Keys> columns;
    // Columns stay unset for the default selection, so the writers use their own default columns.
    if (!is_default_columns(options)) columns = from_dict(to_dict(options)).columns;

    // Closer is built before open(), so close() runs on every exit, including when open() or a
    // writer throws.
    OutputRows source(rows, session_ids);
    struct Closer {
        OutputRows& rows;
        ~Closer() { rows.close(); }
    } closer{source};
    source.open();

    WriteResult result;
    // The record count is read after open() and is reported for every written file.
    result.records = source.length();
    // Format "all" fills result.formats and leaves result.path empty; record_history relies on
    // this difference.
    if (options.fmt == FMT_ALL) {
        export_manager::ExportAllOptions all;
        all.columns = columns;
        all.reviews = options.reviews_sheet;
        all.pdf_columns = pdf_columns(options);
        all.formats = formats;
        all.progress = progress;
        all.cancel = cancel;
        // An empty base name falls back to a timestamped default_basename().
        result.formats = export_manager::export_all(source, target, base_name.empty() ? default_basename() : std::string(base_name),
                                                    funcs, all);
        return result;
    }
    export_manager::WriterOptions single;
    single.progress = progress;
    single.cancel = cancel;
    // PDF gets its own column list from pdf_columns and no reviews sheet.
    if (options.fmt == FMT_PDF) {
        if (!funcs.pdf) throw std::runtime_error("PDF writer unavailable");
        single.columns = pdf_columns(options);
        funcs.pdf(source, target, single);
    } else {
        single.columns = columns;
        single.reviews = options.reviews_sheet;
        (options.fmt == FMT_XML ? funcs.xml : funcs.xlsx)(source, target, single);
    }
    // Only the single-format path sets result.path.
    result.path = target;
    return result;
}

std::optional<std::int64_t> record_history(const Rows& rows, const ExportOptions& options,
                                           const std::vector<std::int64_t>& session_ids,
                                           const WriteResult& written,
                                           const std::optional<CompareSelection>& selection) {
    // Any exception ends in std::nullopt, so a history failure never reaches the caller.
    try {
        export_history::ExportRecord record;
        record.kind = "ozel";
        record.session_ids = session_ids;
        // A single file records the options' format and its path.
        if (written.path) {
            record.formats.push_back(options.fmt);
            record.files.push_back(written.path->string());
        } else {
            // Format-map entries whose value starts with ERROR_PREFIX are failures and are
            // skipped. The remaining "xlsx" entries are recorded as "excel".
            for (const auto& [fmt, value] : written.formats) {
                if (std::string_view(value).starts_with(export_manager::ERROR_PREFIX)) continue;
                record.formats.push_back(fmt == "xlsx" ? "excel" : fmt);
                record.files.push_back(value);
            }
            // If every format failed there is nothing to record, and no entry is made.
            if (record.formats.empty()) return std::nullopt;
        }
        record.record_count = written.records;
        // Only the first row with each business key becomes an item. Keyless rows are only
        // counted: rows with keys 5, 5 and none give one item and keyless_count 1.
        std::unordered_map<std::uint64_t, bool> seen;
        for (const Row& row : rows) {
            if (!row->bk) {
                ++record.keyless_count;
            } else if (seen.emplace(*row->bk, true).second) {
                record.items.emplace_back(*row->bk, row->id);
            }
        }
        // The options snapshot also carries the comparison selection under "_compare_selection", a
        // default one when none was given.
        Json snapshot = to_dict(options);
        snapshot["_compare_selection"] = to_dict(selection.value_or(CompareSelection{}));
        record.options = std::move(snapshot);
        record.summary = options_summary(options);
        // The id returned by record_export is the caller's result.
        return export_history::record_export(record);
    } catch (...) {
        return std::nullopt;
    }
}

// "liste" becomes "liste_eslesenler".
std::string matched_basename(std::string_view base_name) { return std::string(base_name) + "_eslesenler"; }

// The suffix goes before the extension and the folder is kept, so ".../liste.xlsx" becomes
// ".../liste_eslesenler.xlsx".
std::filesystem::path matched_path(const std::filesystem::path& path) {
    std::filesystem::path out = path;
    out.replace_filename(path.stem().string() + "_eslesenler" + path.extension().string());
    return out;
}

// Local time through localtime_r; the "%Y%m%d_%H%M%S" stamp is 15 characters and fits the 32-byte
// buffer.
std::string default_basename(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return "ozel_aktarim_" + std::string(stamp);
}

}  // namespace qv::custom_export
