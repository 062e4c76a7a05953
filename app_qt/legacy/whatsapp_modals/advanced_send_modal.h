#pragma once
// The earlier-generation multi-phone send dialog: phone slots, each linked through its own proxy and its
// own login-code pop-up, and the rule that spreads a send over them. The multi-phone manager it makes is
// shared: on saving it goes to the save callback, and on every close to the opener, so closing never
// disconnects a slot; when nobody takes it, it ends with the dialog and disconnects every slot.
#include <QButtonGroup>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/common/pyjson.h"
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "app/whatsapp_multi_manager/whatsapp_multi_manager.h"
#include "app_qt/legacy/base_modal.h"

namespace qv::legacy {

class AdvancedSendModal : public DarkModal {
    Q_OBJECT
public:
    using Manager = whatsapp_multi_manager::MultiPhoneManager;
    // (manager, "even" | "round_robin" | "custom", counts per slot: empty unless custom).
    using SaveCallback = std::function<void(std::shared_ptr<Manager>, const QString&, const std::vector<int>&)>;

    // `options` go to the manager made at the first "Slotları Oluştur".
    AdvancedSendModal(QWidget* parent, SaveCallback on_save = {}, whatsapp_multi_manager::MultiPhoneOptions options = {});
    ~AdvancedSendModal() override;

    void close_modal() override;

    void create_slots();
    void connect_slot(int index);
    void disconnect_slot(int index);
    void update_slot_ui(int index, const QString& state);
    void start_slot_polling();
    void poll_slot_events();
    void show_slot_qr_popup(int index, const QByteArray& png);
    void close_slot_qr_popup(int index);
    void cancel_slot_qr(int index);
    QString get_proxy_display(int index) const;
    QStringList get_proxy_options() const;
    void on_proxy_select(int index, const QString& option);
    void destroy_all_slots();
    void save_and_close();
    QString strategy() const;

    const std::shared_ptr<Manager>& manager() const { return manager_; }
    // The slot's open pop-up and the image it shows (none when closed).
    QWidget* qr_popup(int index) const;
    QImage qr_image(int index) const;

    // Opens the proxy dialog over this one (the earlier-generation proxy dialog unless replaced).
    std::function<void(QWidget* over)> open_proxy_dialog;

    struct SlotRow {
        QWidget* row = nullptr;
        QLabel* dot = nullptr;
        QLabel* name = nullptr;
        QLabel* status = nullptr;
        QPushButton* connect_btn = nullptr;
        QPushButton* disconnect_btn = nullptr;
        QComboBox* proxy_menu = nullptr;
    };
    std::vector<SlotRow> rows;
    std::vector<QLineEdit*> custom_entries;

    QLineEdit* count_entry = nullptr;
    QPushButton* create_btn = nullptr;
    QLabel* slots_placeholder = nullptr;
    QRadioButton* even_radio = nullptr;
    QRadioButton* round_robin_radio = nullptr;
    QRadioButton* custom_radio = nullptr;
    QWidget* custom_frame = nullptr;
    QPushButton* proxy_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* destroy_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

private:
    struct QrPopup {
        QPointer<QWidget> window;
        QLabel* image_label = nullptr;
        QImage image;
    };

    void build();
    void build_warning_box(QWidget* page);
    void build_slot_rows(int count);
    void build_custom_rows(int count);
    void clear_slot_rows();
    void set_status(int index, const QString& text, const QString& colour);
    void handle_event(const whatsapp_multi_manager::Event& event);
    // Asks before wiping existing slots; true when there are none or the user agrees.
    bool confirm_wipe();
    void hand_over_manager();

    SaveCallback on_save_;
    whatsapp_multi_manager::MultiPhoneOptions options_;
    std::shared_ptr<Manager> manager_;
    QWidget* slots_inner_ = nullptr;
    QWidget* custom_rows_ = nullptr;
    QButtonGroup strategy_group_;
    QTimer poll_timer_;
    std::map<int, QrPopup> popups_;
};

}  // namespace qv::legacy
