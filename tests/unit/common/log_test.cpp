/*
 * Checks the log filter's directive parsing, the one-line text form of events, and capturing
 * emitted events for later inspection.
 */
#include <gtest/gtest.h>

#include "common/log.hpp"

namespace bc::log {
namespace {

TEST(LogFilter, DirectivesAndPrefixes) {
    Filter f;
    // A bare level sets the default, and target=level overrides it for that target and the modules
    // below it.
    ASSERT_TRUE(Filter::parse("warn,belvoran_companion::discovery=info", f));
    EXPECT_FALSE(f.enabled(Level::info, target::root));
    EXPECT_TRUE(f.enabled(Level::warn, target::root));
    EXPECT_TRUE(f.enabled(Level::info, target::discovery));
    // A target covers the modules below it, not names that merely start the same.
    ASSERT_TRUE(Filter::parse("off,belvoran_companion=error", f));
    EXPECT_TRUE(f.enabled(Level::error, target::config));
    EXPECT_FALSE(f.enabled(Level::warn, target::config));
    EXPECT_FALSE(f.enabled(Level::error, "belvoran_companionx"));

    // Each is rejected: an empty filter, an unknown level, and a directive missing its level or
    // its target.
    for (const char* bad : {"", "loud", "belvoran_companion=", "=info"}) {
        Filter g;
        EXPECT_FALSE(Filter::parse(bad, g)) << bad;
    }
}

TEST(LogFormat, FieldsAsNameValue) {
    // Text values are always quoted and escaped, even when empty. Numbers and booleans are written
    // bare.
    EXPECT_EQ(format_event(target::config, "saved", {{"path", "/tmp/a b"}, {"port", 7777},
                                                     {"remote_access", false}, {"error", ""}}),
              "belvoran_companion::config: saved path=\"/tmp/a b\" port=7777 "
              "remote_access=false error=\"\"");
    EXPECT_EQ(format_event(target::root, "m", {{"peer", "a\"b\nc"}}),
              "belvoran_companion: m peer=\"a\\\"b\\nc\"");
}

TEST(LogCapture, ReceivesEvents) {
    // Events emitted while the Capture is alive are recorded. field() returns a pointer, which is
    // dereferenced here.
    Capture capture;
    warn(target::pairing, "something", {{"peer", "127.0.0.1"}});
    ASSERT_TRUE(capture.contains(Level::warn, "something"));
    EXPECT_EQ(*capture.events().at(0).field("peer"), "127.0.0.1");
}

}  // namespace
}  // namespace bc::log
