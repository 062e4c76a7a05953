#pragma once
// Lets key/value maps travel in QVariant and in queued or by-name signal connections. Include it before
// any Q_OBJECT class whose signals or slots carry qv::Json, so every translation unit sees one declaration.
#include <QMetaType>

#include "app/common/pyjson.h"

Q_DECLARE_METATYPE(qv::Json)
