// The shared record behind its lock, and poisoning by a holder that unwinds.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "config/app_config.hpp"

namespace bc {
namespace {

TEST(SharedConfig, SnapshotCopiesTheRecordAndSeesChanges) {
    AppConfig config;
    config.device_name = "Den";
    SharedConfig shared(config);
    EXPECT_EQ(config_snapshot(shared).value(), config);
    {
        auto guard = shared.lock();
        ASSERT_TRUE(guard);
        (*guard)->allow_discovery = true;
    }
    EXPECT_TRUE(config_snapshot(shared)->allow_discovery);
    EXPECT_FALSE(shared.poisoned());
}

TEST(SharedConfig, AHolderThatThrowsPoisonsTheLockForEveryone) {
    auto shared = std::make_shared<SharedConfig>(AppConfig{});
    EXPECT_THROW(
        {
            auto guard = shared->lock();
            ASSERT_TRUE(guard);
            (*guard)->allow_input_commands = true;  // half-made change
            throw std::runtime_error("holder failed");
        },
        std::runtime_error);
    EXPECT_TRUE(shared->poisoned());
    auto snapshot = config_snapshot(*shared);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().text, "failed to access application config");
    EXPECT_FALSE(shared->lock());

    // Other threads see the same, and the lock itself is free again (no deadlock).
    std::thread other([shared] {
        EXPECT_EQ(config_snapshot(*shared).error().text, "failed to access application config");
    });
    other.join();
}

TEST(SharedConfig, AnExceptionCaughtInsideTheHolderDoesNotPoison) {
    SharedConfig shared(AppConfig{});
    {
        auto guard = shared.lock();
        ASSERT_TRUE(guard);
        try {
            throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
    }
    EXPECT_FALSE(shared.poisoned());
    EXPECT_TRUE(config_snapshot(shared));
}

TEST(SharedConfig, AGuardTakenDuringUnwindingPoisonsOnlyWhenItsOwnHolderFails) {
    SharedConfig shared(AppConfig{});
    struct Cleanup {
        SharedConfig& s;
        ~Cleanup() {
            // Runs while an exception unwinds; its own use of the lock completes normally.
            auto guard = s.lock();
            if (guard)
                (*guard)->device_name = "cleaned";
        }
    };
    try {
        Cleanup c{shared};
        throw std::runtime_error("outer");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(shared.poisoned());
    EXPECT_EQ(config_snapshot(shared)->device_name, "cleaned");
}

}  // namespace
}  // namespace bc
