#pragma once
// Records travel in QVariants and queued signals as qv::Json. Declared once, here: every header that
// puts a Json into a signal or a model role includes this, so no translation unit instantiates the type's
// meta-type before the declaration.
#include <QMetaType>

#include "app/common/pyjson.h"

Q_DECLARE_METATYPE(qv::Json)
