#include <gtest/gtest.h>

#include "system/network_adapters.hpp"

namespace bc {
namespace {

// Every Linux machine, container or not, has the loopback interface.
TEST(ListAdaptersLinux, LoopbackWithMaskAndHardwareEntry) {
    auto adapters = list_adapters();
    ASSERT_TRUE(adapters);
    const AdapterRecord* lo = nullptr;
    for (const auto& a : *adapters) {
        if (a.friendly_name == "lo")
            lo = &a;
    }
    ASSERT_NE(lo, nullptr);
    auto d = select_adapter(*adapters, {127, 0, 0, 1});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->interface_name, "lo");
    EXPECT_EQ(d->subnet_mask, "255.0.0.0");
    EXPECT_EQ(d->broadcast_address, std::nullopt);  // loopback is no broadcast link
}

}  // namespace
}  // namespace bc
