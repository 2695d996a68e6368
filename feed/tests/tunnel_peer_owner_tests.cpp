// The owner of a loopback connection's peer socket, read from the kernel's socket table.
#include <gtest/gtest.h>

#include <unistd.h>

#include "feed/src/tunnel_peer_owner.hpp"
#include "feed/tests/tunnel_test_support.hpp"

namespace orderlens::tunnel_client {
namespace {

using namespace testing;

TEST(TunnelPeerOwner, OwnClientBelongsToThisUser) {
    TestListener listener;
    auto client = TestSocket::connect(listener.address());
    ASSERT_TRUE(client);
    const auto owner = peer_socket_owner(listener.address(), client->local_address());
    ASSERT_TRUE(owner) << owner.error().text;
    EXPECT_EQ(*owner, ::geteuid());
    EXPECT_TRUE(check_peer_is_same_user(listener.address(), client->local_address()));
}

TEST(TunnelPeerOwner, PeersThatCannotBeVouchedForAreErrors) {
    TestListener listener;
    auto client = TestSocket::connect(listener.address());
    ASSERT_TRUE(client);
    auto accepted = listener.accept();
    ASSERT_TRUE(accepted);
    const auto peer = client->local_address();

    auto unknown = peer;
    unknown.port(static_cast<unsigned short>(peer.port() == 1 ? 2 : 1));
    const auto missing = check_peer_is_same_user(listener.address(), unknown);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Could not find the owner of the local peer");

    // Once its program has closed it, the peer's socket has no owner to compare.
    client->close();
    const auto closed = check_peer_is_same_user(listener.address(), peer);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text, "Local peer has closed its socket");
}

}  // namespace
}  // namespace orderlens::tunnel_client
