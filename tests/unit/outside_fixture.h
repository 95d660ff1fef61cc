/*
 * Sets up the base fixture and then replaces its broker and dispatcher, so that outside calls land
 * on the development service too.
 */
#pragma once

#include "support/fixture.h"

namespace lumetra::test {

// A broker whose Governor model routes and marketplace endpoint are those of the development service, on
// its two host names.
class OutsideFixture : public BrokerFixture {
protected:
    static constexpr std::string_view vellmar_token = "vlm_dev_7c1f0e9a4b2d4c6e8a0b3d5f7e9c1a2b";
    static constexpr std::string_view vellmar_account = "northwind-compute";

    void SetUp() override {
        BrokerFixture::SetUp();
        const std::string port = service.origin().substr(service.origin().rfind(':'));
        ServiceSettings settings{service.origin(), "app.lumetra.test"};
        settings.governor_original_route = "https://localhost" + port + "/governor/original/v1/models";
        settings.governor_concept_route = "https://127.0.0.1" + port + "/governor/concept/v1/models";
        settings.marketplace_endpoint = "https://localhost" + port + "/marketplace/api/v0/bundles/";
        // A dispatcher is built over a broker, so the old one goes before the assignment below
        // destroys the broker under it.
        dispatcher.reset();
        broker = std::make_unique<Broker>(std::move(*net::HttpClient::create(dev_client_options())),
                                          std::string(dev_token), settings);
        dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
    }
};

}  // namespace lumetra::test
