#pragma once
// The texts the sending flow derives from engine events, apart from the page so they can be checked alone.
#include <QString>

#include "app/common/pyjson.h"

namespace qv::whatsapp_page {

// The state text of a `status` event (right of the progress text).
QString engine_state_text(const Json& data);

// The status cell of a `row` event: as the campaign view shows a stored row.
QString row_event_text(const Json& data);

}  // namespace qv::whatsapp_page
