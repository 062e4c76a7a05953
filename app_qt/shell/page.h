#pragma once
// What the main window asks of its tab pages, and the table of the three tabs.
//
// A page is a widget built with the main window as its only argument. The window calls shutdown() once
// at quit, restart or close; exit_busy() is true while work must finish before the process ends.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_qt/core/named_icon.h"

namespace qv::scraper_manager {
class ScraperManager;
}

namespace qv::shell {

class MainWindow;

class Page {
public:
    virtual ~Page() = default;
    // Stops the page's work (a scan pauses, a send pauses, a campaign stops); failures stay inside.
    virtual void shutdown() = 0;
    // A page that never holds the exit back keeps the default.
    virtual bool exit_busy() { return false; }
};

// The live results table of the scraping page, as other windows reach it. GUI thread only.
class ResultsView {
public:
    virtual ~ResultsView() = default;
    // The session the table shows, or none.
    virtual std::optional<std::int64_t> session_id() const = 0;
    // Queues one found address text for a record; applied in batches to the rows on display and the
    // table's e-mail counter. An empty text is ignored.
    virtual void update_business_email(std::int64_t record_id, const std::string& addresses) = 0;
};

// The scraping page's side that the frame reads: the session on display or running, and its runner.
class ScanView {
public:
    virtual ~ScanView() = default;
    virtual std::optional<std::int64_t> current_session_id() const = 0;
    // The current engine runner, or none.
    virtual const scraper_manager::ScraperManager* current_scraper() const = 0;
    // The page's results table, or none while it could not be built.
    virtual ResultsView* results_view() { return nullptr; }
};

// Builds a page with the main window as its parent; throws when the page cannot be built.
using PageFactory = std::function<QWidget*(MainWindow&)>;

struct PageEntry {
    std::string key;    // "scraper", "whatsapp", "email"
    std::string title;  // Turkish source text of the tab and placeholder title
    ui_kit::NamedIcon icon;
    PageFactory factory;
};

// The three tabs in their order, with the program's page factories.
std::vector<PageEntry> page_table();

}  // namespace qv::shell
