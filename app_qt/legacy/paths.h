#pragma once
// The connection check of the earlier-generation windows.
#include <QWidget>

#include <functional>

namespace qv::legacy {

// True when online; otherwise an error box over `parent` and false once it is closed.
bool require_internet(QWidget* parent = nullptr);

namespace detail {
bool require_internet(QWidget* parent, const std::function<bool()>& online);
}

}  // namespace qv::legacy
