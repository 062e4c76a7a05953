#pragma once
// The messenger bridge headers for Qt code: the bridge names a member `emit`, which Qt defines away as a
// keyword, so they are read with that macro lifted.
#pragma push_macro("emit")
#undef emit
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "app/whatsapp_multi_manager/whatsapp_multi_manager.h"
#pragma pop_macro("emit")
