// What the QUIC client tests share: the relay simulator's QUIC endpoint on loopback with a
// certificate from a throw-away CA that this process trusts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_certificates.hpp"
#include "tools/relay-sim/quic_endpoint.hpp"

namespace orderlens::testing {

class QuicRelayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        certificates_ = new TestCertificates();
        certificates_->trust_in_this_process();
        relay_certificate_ =
            new ServerCertificate(certificates_->issue("relay", {"localhost", "127.0.0.1"}));
    }
    static void TearDownTestSuite() {
        delete relay_certificate_;
        delete certificates_;
    }

    // Starts a relay with the test certificate unless the config names another.
    static std::unique_ptr<relay_sim::QuicEndpoint> start_relay(
        relay_sim::QuicEndpointConfig config = {}) {
        if (config.certificate.empty()) {
            config.certificate = relay_certificate_->certificate;
            config.private_key = relay_certificate_->private_key;
        }
        auto relay = relay_sim::QuicEndpoint::start(std::move(config));
        EXPECT_TRUE(relay) << relay.error().text;
        return relay ? std::move(*relay) : nullptr;
    }

    static TestCertificates* certificates_;
    static ServerCertificate* relay_certificate_;
};

inline TestCertificates* QuicRelayTest::certificates_ = nullptr;
inline ServerCertificate* QuicRelayTest::relay_certificate_ = nullptr;

}  // namespace orderlens::testing
