// The program's page factories. A page that fails to build is replaced by the main window's placeholder.
#include <memory>

#include "app_qt/shell/page.h"

#include "app/ai_service_loader/ai_service_loader.h"
#include "app/db_manager/db_manager.h"
#include "app_qt/pages/email_page.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/shell/main_window.h"
#include "app_qt/windows/ai_assistant/ai_assistant.h"
#include "app_qt/windows/business_detail/business_detail.h"

namespace qv::shell {

namespace {

std::optional<std::string> stored_setting(std::string_view key) { return db_manager::get_setting(key); }

// The scraping page with the frame's session push and the live table's detail window. The AI library is
// loaded once here, on the GUI thread, and lives as long as the page's table can open a window with it.
QWidget* make_scraper_page(MainWindow& window) {
    scraper_page::ScraperPageDeps deps = scraper_page::default_scraper_page_deps();
    deps.push = [service = window.push_service()](remote_sync::PushArgs args, remote_sync::Completion on_done) {
        return service->push_session(std::move(args), std::move(on_done));
    };
    std::shared_ptr<const ai_service_loader::AiLibrary> ai =
        ai_service_loader::load(ai_service_loader::settings_from(stored_setting));
    deps.open_ai_assistant = [ai](QWidget* parent, scraper_page::AiApply on_apply) -> QWidget* {
        const windows::AiAccess access{ai.get(), [] { return ai_service_loader::credentials_from(stored_setting); }};
        return ai_assistant::AIAssistantModal::open(parent, access, std::move(on_apply));
    };
    deps.viewer = [ai] {
        data_viewer::DataViewerDeps viewer = data_viewer::default_data_viewer_deps();
        viewer.open_detail = [ai](QWidget* parent, const Json& record) {
            const windows::AiAccess access{ai.get(), [] { return ai_service_loader::credentials_from(stored_setting); }};
            // Shows itself and is deleted when closed; it keeps the library alive while it is open.
            new business_detail::BusinessDetailModal(parent, record, access, [ai] {});
        };
        return viewer;
    };
    return new scraper_page::ScraperPage(&window, std::move(deps));
}

}  // namespace

std::vector<PageEntry> page_table() {
    return {
        {"scraper", "Veri Toplama", "SEARCH",
         make_scraper_page},
        {"whatsapp", "WhatsApp", "CHAT",
         [](MainWindow& window) -> QWidget* { return whatsapp_page::make_whatsapp_page(&window); }},
        {"email", "E-posta", "MAIL", [](MainWindow& window) -> QWidget* { return email_page::make_email_page(&window); }},
    };
}

}  // namespace qv::shell
