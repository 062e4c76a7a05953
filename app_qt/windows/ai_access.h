#pragma once
// What the AI windows need: the loaded AI library (none: the AI features are off) and the vendor
// credentials, read when a request starts.
#include <functional>

#include "app/ai_service_loader/ai_service_loader.h"

namespace qv::windows {

struct AiAccess {
    const ai_service_loader::AiLibrary* library = nullptr;
    std::function<ai_service_loader::Credentials()> credentials;

    ai_service_loader::Credentials read_credentials() const {
        return credentials ? credentials() : ai_service_loader::Credentials{};
    }
};

}  // namespace qv::windows
