#pragma once
// The campaign store: the only keeper of WhatsApp campaign state (tables of bot.db and settings keys).
#include "app/whatsapp_api/store/caches.h"
#include "app/whatsapp_api/store/campaigns.h"
#include "app/whatsapp_api/store/connection_scope.h"
#include "app/whatsapp_api/store/queue.h"
#include "app/whatsapp_api/store/schema.h"
#include "app/whatsapp_api/store/settings.h"
