// The WhatsApp tab's user texts for the codes of the campaign machinery: recipient statuses, skip reasons,
// gateway and Meta errors, pause reasons and gateway replies. Every text goes through qv::tr.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/times.h"
#include "client/table.h"

namespace qv::whatsapp_page {

// Recipient status ("ok" is the preview's ready state); an unknown code comes back as given, "" stays "".
std::string status_text(std::string_view code);
// The palette key of a recipient status ("sub" for codes outside the table).
std::string_view status_color(std::string_view code);
// Skip reason; "" gives "", an unknown code comes back as given.
std::string reason_text(std::string_view code);
// Error code (text, number or null) and message (text or null): the code's text, else the message, else the
// code, cut to 160 characters.
std::string error_text(const Json& code, const Json& message = nullptr);

struct DoneMessage {
    std::string title;
    std::string text;
    bool operator==(const DoneMessage&) const = default;
};
// Title and text of a paused or stopped campaign.
DoneMessage done_message(std::string_view reason, std::optional<double> balance = std::nullopt);

// Text of a failed connection or template request; nothing means no reply at all. The reply is read through
// the loaded client's table.
std::string api_error_text(const client::Table& client, const std::optional<client::ApiResponse>& reply);

// "Saatler: …" and, with a start time, " · Başlangıç: dd.mm.yyyy hh:mm".
std::string cs_summary(const Json& cs);

// A stored local timestamp: "hh:mm:ss" today, else "dd.mm hh:mm"; unreadable text as given.
std::string fmt_time(std::string_view ts, whatsapp_api::engine::LocalTime now);
std::string fmt_time(std::string_view ts);

// 1234 -> "1.234", 1234.5 -> "1,234.50", null -> "—", anything else as its plain text.
std::string money(const Json& value);

// printf's %g: the credit text's balance.
std::string fmt_g(double value);

}  // namespace qv::whatsapp_page
