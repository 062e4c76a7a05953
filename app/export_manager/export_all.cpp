/*
 * Writes the chosen formats one after another from one shared record source into one folder,
 * always in the xlsx, XML, PDF order. Each writer gets a copy of the common options, with its own
 * column set for PDF and a progress callback that maps its share onto one scale. A failing format
 * is stored in the result as ERROR_PREFIX plus its friendly text, and the next format still runs.
 * Only a cancellation ends the run.
 */
#include "app/export_manager/export_all.h"

#include <algorithm>

namespace qv::export_manager {

namespace fs = std::filesystem;

namespace {

// The PDF columns of a bulk export: none for the writer's default, else at most eight printable keys.
std::optional<Keys> pdf_columns(const ExportAllOptions& options) {
    const std::optional<Keys>& chosen = options.pdf_columns ? options.pdf_columns : options.columns;
    if (!chosen) return std::nullopt;
    // place_id is removed. If that leaves the choice empty (for example, only place_id was
    // chosen), it falls back to the PDF default. With more than eight keys, the first eight in
    // canonical order are kept.
    Keys keys = pdf_keys(normalize_columns(chosen, PDF_DEFAULT_COLUMNS));
    if (keys.empty()) keys = PDF_DEFAULT_COLUMNS;
    if (keys.size() > PDF_MAX_COLUMNS) keys.resize(PDF_MAX_COLUMNS);
    return keys;
}

}  // namespace

FormatMap export_all(RecordSource& records, const fs::path& folder, std::string_view base_name,
                     const ExportFuncs& funcs, const ExportAllOptions& options) {
    fs::create_directories(folder);

    WriterOptions base;
    // With no columns given and reviews on, the WriterOptions defaults stay untouched, so each
    // writer uses its own default.
    if (options.columns || !options.reviews) {
        base.columns = options.columns;
        base.reviews = options.reviews;
    }
    base.cancel = options.cancel;
    base.file_ops = options.file_ops;
    base.clock = options.clock;

    std::vector<std::pair<std::string, fs::path>> targets;
    for (auto& [ext, path] : export_all_paths(folder, base_name)) {
        // The order comes from export_all_paths, not from the formats list. An unknown entry in
        // formats selects nothing.
        if (options.formats && std::ranges::find(*options.formats, ext) == options.formats->end()) continue;
        targets.emplace_back(ext, path);
    }
    // Example with three formats: the scale is 3000, and the second format halfway through reports
    // 1000 × (1 + 0.5) = 1500.
    const std::int64_t scale = 1000 * std::max<std::int64_t>(1, static_cast<std::int64_t>(targets.size()));

    FormatMap results;
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const auto& [ext, path] = targets[k];
        WriterOptions writer = base;
        if (ext == "pdf") writer.columns = pdf_columns(options);
        if (options.progress) {
            writer.progress = [&, k](std::int64_t i, std::int64_t n) {
                const double part = static_cast<double>(i) / static_cast<double>(n > 0 ? n : 1);
                options.progress(static_cast<std::int64_t>(1000 * (static_cast<double>(k) + part)), scale);
            };
        }
        const WriterFn& write = ext == "xlsx" ? funcs.xlsx : ext == "xml" ? funcs.xml : funcs.pdf;
        try {
            if (!write) throw std::runtime_error("no " + ext + " writer");
            write(records, path, writer);
            results.emplace_back(ext, path.string());
        } catch (const ExportCancelled&) {
            throw;
        } catch (const std::exception& e) {
            results.emplace_back(ext, std::string(ERROR_PREFIX) + friendly_error(e));
        }
    }
    return results;
}

}  // namespace qv::export_manager
