#pragma once
// The PDF report of an AI analysis: the business summary table and the analysis with its light markdown
// ("#"/"##" headings, "**bold**") rendered, on A4 portrait.
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"
#include "app/freshness/freshness.h"

namespace qv::business_detail {

// One line of the analysis as the report shows it.
struct AnalysisLine {
    enum class Kind { space, heading, body };
    Kind kind = Kind::body;
    // Runs of text with their boldness, in order; the marks are gone.
    std::vector<std::pair<std::string, bool>> runs;
};
std::vector<AnalysisLine> parse_analysis(std::string_view analysis);

// Writes the report to `path`; throws std::runtime_error with the cause when the file cannot be written.
void write_analysis_pdf(const QString& path, const Json& business, std::string_view analysis,
                        std::optional<freshness::DateTime> now = std::nullopt);

}  // namespace qv::business_detail
