#pragma once
// The custom export run: from "Özeti Gör ve Kaydet" through the build on a worker, the summary and the
// targets to the files written in the application's one background job, the history entry and the report.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/export_manager/export_all.h"

namespace qv::custom_export {

class CustomExportModal;

// Opens the custom export window for the sessions (null entries dropped) as a modal loop; with none left,
// says there is nothing to export. An empty base name takes the default one.
void open_custom_export(QWidget* parent, const std::vector<std::optional<std::int64_t>>& session_ids,
                        const QString& base_name = {});

// What "Özeti Gör ve Kaydet" does in `window`.
void press_save(CustomExportModal* window);

namespace detail {
// The path itself when free, else the first free stem_2.ext, stem_3.ext, …
std::filesystem::path free_path(const std::filesystem::path& path);
// The base itself when none of its three files exists in `folder`, else the first free base_2, base_3, …
std::string free_base(const std::filesystem::path& folder, std::string_view base);
// The writers the run uses; none: the standard ones. For tests.
void set_export_funcs(std::optional<export_manager::ExportFuncs> funcs);
}  // namespace detail

}  // namespace qv::custom_export
