// The program's page factories. A tab whose page is not part of this build fails to build, and the main
// window shows its placeholder instead.
#include <stdexcept>

#include "app_qt/shell/page.h"

#include "app_qt/pages/email_page.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/shell/main_window.h"

namespace qv::shell {

namespace {

PageFactory missing(std::string module, std::string class_name) {
    return [module = std::move(module), class_name = std::move(class_name)](MainWindow&) -> QWidget* {
        throw std::runtime_error("page module app_qt/pages/" + module + " is not part of this build (" +
                                 class_name + ")");
    };
}

}  // namespace

std::vector<PageEntry> page_table() {
    return {
        {"scraper", "Veri Toplama", "SEARCH",
         [](MainWindow& window) -> QWidget* { return new scraper_page::ScraperPage(&window); }},
        {"whatsapp", "WhatsApp", "CHAT", missing("whatsapp_page", "WhatsAppPage")},
        {"email", "E-posta", "MAIL", [](MainWindow& window) -> QWidget* { return email_page::make_email_page(&window); }},
    };
}

}  // namespace qv::shell
