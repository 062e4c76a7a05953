#pragma once
// The bulk export: xlsx, XML and PDF one after the other from one record source into one folder, going on
// past a format that fails and moving one progress bar over all of them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/export_manager/export_errors.h"
#include "app/export_manager/writers.h"

namespace qv::export_manager {

// A file writer: (records, target, options).
using WriterFn = std::function<void(RecordSource&, const std::filesystem::path&, const WriterOptions&)>;

// The writer of each format. The PDF writer lives in its own library (it needs Qt Gui); without it the PDF
// format fails like any other.
struct ExportFuncs {
    WriterFn xlsx = export_excel;
    WriterFn xml = export_xml;
    WriterFn pdf;
};

struct ExportAllOptions {
    std::optional<Keys> columns;      // xlsx and XML; none: each writer's default
    bool reviews = true;
    std::optional<Keys> pdf_columns;  // none: the given columns, else the PDF default
    std::optional<std::vector<std::string>> formats;  // none: all three
    Progress progress;                // on a scale of 1000 per format written
    CancelProbe cancel;
    const FileOps* file_ops = nullptr;
    const Clock* clock = nullptr;
};

// Writes folder/base.xlsx, .xml and .pdf (or the chosen formats, always in that order) after creating the
// folder. The result holds per attempted format its path, or ERROR_PREFIX and the failure's friendly text.
// Throws ExportCancelled (the files of finished formats stay, the one in progress leaves none), and
// std::filesystem::filesystem_error when the folder cannot be created.
FormatMap export_all(RecordSource& records, const std::filesystem::path& folder, std::string_view base_name,
                     const ExportFuncs& funcs, const ExportAllOptions& options = {});

}  // namespace qv::export_manager
