// Pictures of the pre-flight dialog (a live key short of credit, and a test key) and of the test send dialog
// after a success in test mode and after a refusal with field, Meta code and request id.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>
#include <functional>

#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/pages/whatsapp_page/preflight.h"
#include "app_qt/pages/whatsapp_page/test_send.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app/whatsapp_api/store/store.h"
#include "fakes/fake_gateway.h"

namespace qv::wa_shots {

using Shoot = std::function<void(QWidget*, const QString& name)>;
using Wait = std::function<bool(const std::function<bool()>&)>;

// `page` holds a test key and a prepared list; it ends with the test key again. Gives false when a
// picture could not be set up.
inline bool shoot_send_dialogs(whatsapp_page::WhatsAppPage& page, fakes::FakeGateway& gateway, const Shoot& shoot,
                               const Wait& wait) {
    namespace store = whatsapp_api::store;
    bool ok = true;
    auto scroll_down = [](QWidget& w) {
        for (QScrollArea* area : w.findChildren<QScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    };
    std::int64_t valid = 0;
    if (page.summary.is_object() && page.summary.contains("valid") && page.summary["valid"].is_number())
        valid = page.summary["valid"].get<std::int64_t>();

    // A live key with less credit than recipients.
    store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    page.load_api();
    ok &= wait([&] { return page.conn_state == "ok" && page.api && page.test_bar->isHidden(); });
    page.balance = 57.4;
    {
        whatsapp_page::PreflightModal dialog(page, valid, {}, Json(), {}, "Kasım duyurusu");
        dialog.show();
        dialog.optin_box->setChecked(true);
        shoot(&dialog, "wa_preflight_credit");
        scroll_down(dialog);
        shoot(&dialog, "wa_preflight_credit_bottom");
    }
    store::set_api_key(fakes::GATEWAY_TEST_KEY);
    page.load_api();
    ok &= wait([&] { return page.conn_state == "ok" && page.api && !page.test_bar->isHidden(); });
    {
        whatsapp_page::PreflightModal dialog(page, valid, "HTTP 503 · busy");
        dialog.show();
        shoot(&dialog, "wa_preflight_test_mode");
    }

    // The test dialog on the gateway's "welcome" template with its one placeholder mapped.
    const Json saved_template = page.template_;
    const Json saved_mapping = page.mapping;
    const std::string saved_mode = page.mode;
    page.mode = "template";
    const Json state = gateway.state();
    for (const Json& t : state["templates"])
        if (t.value("name", "") == "welcome") page.template_ = t;
    page.mapping = Json{{"header", Json::array()}, {"body", Json::array({{{"kind", "column"}, {"column", "firma"}}})},
                        {"buttons", Json::array()}};
    {
        whatsapp_page::TestSendModal dialog(page);
        dialog.show();
        dialog.number_edit->setText("0532 123 45 67");
        dialog.send();
        ok &= wait([&] { return !dialog.sending(); });
        shoot(&dialog, "wa_test_send_ok");
    }
    gateway.script("POST", "/messages",
                   fakes::CannedReply{400,
                                      R"({"ok": false, "error": {"code": "meta_send_failed", "message": )"
                                      R"("Number of parameters does not match", "field": "template.components", )"
                                      R"("meta_code": 132000}})",
                                      {}});
    {
        whatsapp_page::TestSendModal dialog(page);
        dialog.show();
        dialog.number_edit->setText("+49 170 1234567");
        dialog.send();
        ok &= wait([&] { return !dialog.sending(); });
        scroll_down(dialog);
        shoot(&dialog, "wa_test_send_refused");
    }
    page.template_ = saved_template;
    page.mapping = saved_mapping;
    page.mode = saved_mode;
    std::printf("%s pre-flight and test send dialogs\n", ok ? "ok  " : "FAIL");
    return ok;
}

}  // namespace qv::wa_shots
