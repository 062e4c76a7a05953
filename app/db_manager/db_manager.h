#pragma once
// The store of bot.db: every public operation of the db_manager module.
#include "app/db_manager/businesses.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/engine_record.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/repair.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/search_index.h"
#include "app/db_manager/sessions.h"
