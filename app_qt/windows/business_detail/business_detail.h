#pragma once
// The business detail window: contact details with their actions, photo thumbnails, the AI analysis with
// its reports, and the newest reviews of one business; and its small e-mail chooser.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "app/ai_service_loader/ai_service_loader.h"
#include "app/common/pyjson.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/windows/ai_access.h"
#include "app_qt/windows/business_detail/photo_fetch.h"

namespace qv::business_detail {

using windows::AiAccess;

// A button of the window: a leading emoji of the text becomes the kit icon; at most 34 px high.
ui_kit::VButton* solid_btn(const QString& text, int height = 32, bool primary = false, int width = 0);

// Opens a web address in the browser when it is a valid http(s) URL; failures are ignored.
void open_url(const QUrl& url, int new_window = 0);
// Opens "tel:" with the phone's digits through the system's handler; failures are ignored.
void open_tel(const std::string& phone);

// A label that acts on a left press.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickLabel(const QString& text = {}, QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class MailChooser : public ui_kit::BaseModal {
    Q_OBJECT
public:
    MailChooser(QWidget* parent, const QString& address);
    QLabel* status = nullptr;
    ui_kit::VButton* copy_btn = nullptr;
    ui_kit::VButton* gmail_btn = nullptr;
    ui_kit::VButton* outlook_btn = nullptr;
    ui_kit::VButton* app_btn = nullptr;

private:
    void open_and_close(const QUrl& url);
    void set_status_tone(const QString& colour);
    QString address_;
};

class BusinessDetailModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    BusinessDetailModal(QWidget* parent, Json business, AiAccess ai, std::function<void()> on_close = {},
                        bool auto_show = true, PhotoFetchOptions photo_options = {});

    // The AI card.
    void start_analysis();
    void copy_analysis();
    void save_txt();
    void save_pdf();
    bool analysing() const { return analysing_; }
    const std::string& last_analysis() const { return last_analysis_; }

    // Visible parts, for tests and the window harness.
    ui_kit::VButton* ai_button = nullptr;
    QLabel* quota_label = nullptr;
    QWidget* analysis_area = nullptr;
    QPlainTextEdit* result_box = nullptr;
    QLabel* error_label = nullptr;
    std::vector<ClickLabel*> photo_cells;
    std::vector<bool> photo_loaded;  // per cell: an image arrived
    ClickLabel* phone_value = nullptr;
    ClickLabel* website_value = nullptr;
    ClickLabel* email_value = nullptr;
    ClickLabel* maps_value = nullptr;
    QLabel* reviews_title = nullptr;
    // Called with the chooser before it is run (tests answer it instead of a person).
    static std::function<void(MailChooser&)>& mail_chooser_hook();

private:
    void build_info(QVBoxLayout* layout);
    void build_photos(QVBoxLayout* layout);
    void build_ai(QVBoxLayout* layout);
    void build_reviews(QVBoxLayout* layout);
    QVBoxLayout* titled_card(QVBoxLayout* layout, const QString& title);
    void clear_analysis_area();
    void show_error(const QString& text);
    void handle_reply(const ai_service_loader::Reply& reply);
    void show_result();
    void on_photo(std::size_t index, const QImage& image);
    void open_mail_chooser();
    QString link_colour() const;
    template <class Write>
    void save_report(const char* extension, const QString& filter, Write write, const QString& done_text);

    Json business_;
    AiAccess ai_;
    bool analysing_ = false;
    std::string last_analysis_;
    std::vector<std::string> photos_;
};

}  // namespace qv::business_detail
