// One copy of the program sending a stored campaign through the client library against a gateway, printing
// every engine event as a line. The campaign crash test kills it with SIGKILL while a send is in flight.
//
//   campaign_kill_child <gateway base address> <campaign id>
//
// Exit code: 0 when the run ended; 2 bad arguments or set-up.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/whatsapp_api/engine/campaign_engine.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "qv_test_paths.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: campaign_kill_child <base address> <campaign id>\n");
        return 2;
    }
    try {
        const qv::client::Library library(QV_CLIENT_LIBRARY);
        const qv::whatsapp_api::engine::Gateway gw{
            &library.table(), library->make_api(qv::fakes::GATEWAY_LIVE_KEY, argv[1], 30.0, nullptr, nullptr,
                                                [](const std::string&) {})};
        qv::whatsapp_api::engine::EngineOptions options;
        options.max_rate = 6000;
        qv::whatsapp_api::engine::CampaignEngine engine(gw, [](std::string_view name, const qv::Json& data) {
            std::printf("%.*s %s\n", static_cast<int>(name.size()), name.data(), data.dump().c_str());
            std::fflush(stdout);
        }, options);
        engine.run_sync(std::atoll(argv[2]));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "campaign_kill_child: %s\n", e.what());
        return 2;
    }
}
