// The tray icon: candidate files by content, the errors that stop the tray, the built-in image.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "tray/tray_icon.hpp"

namespace bc::tray {
namespace {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() /
                ("bc-tray-icon-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                 std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const std::vector<std::uint8_t> kPngBytes = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0};
const std::vector<std::uint8_t> kIcoBytes = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0};

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

RgbaImage solid(int w, int h) {
    return RgbaImage{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 200)};
}

// Records what it was asked to decode and answers with a set result.
class FakeDecoder : public ImageDecoder {
  public:
    Result<RgbaImage> answer = solid(16, 16);
    std::vector<std::pair<std::vector<std::uint8_t>, ImageFormat>> calls;

    Result<RgbaImage> decode(std::span<const std::uint8_t> bytes, ImageFormat format) override {
        calls.emplace_back(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), format);
        return answer;
    }
};

TEST(DetectImageFormat, ByContent) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::optional<ImageFormat> want;
    };
    const Case cases[] = {
        {kPngBytes, ImageFormat::png},
        {kIcoBytes, ImageFormat::ico},
        {{0, 0, 1, 0, 0, 0}, std::nullopt},  // an ICO header with no images
        {{0, 0, 2, 0, 1, 0}, std::nullopt},  // a cursor file
        {{'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
        {{0x89, 'P', 'N', 'G'}, std::nullopt},  // cut short
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_image_format(c.bytes), c.want);
    }
}

TEST(FallbackTrayIcon, PixelsMatchTheDesign) {
    const RgbaImage icon = fallback_tray_icon();
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    struct Rect {
        int x0, x1, y0, y1;  // inclusive
    };
    const Rect light[] = {
        {0, 31, 0, 1},    {0, 31, 30, 31},  {0, 1, 0, 31}, {30, 31, 0, 31},  // frame
        {6, 10, 7, 24},   {21, 25, 7, 24},                                   // bars
        {11, 14, 14, 24}, {17, 20, 14, 24},                                  // lower blocks
    };
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            bool is_light = false;
            for (const auto& r : light) {
                is_light = is_light || (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1);
            }
            const std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
            const std::vector<std::uint8_t> got(p, p + 4);
            const std::vector<std::uint8_t> want =
                is_light ? std::vector<std::uint8_t>{248, 251, 255, 255}
                         : std::vector<std::uint8_t>{8, 145, 178, 255};
            ASSERT_EQ(got, want) << "x=" << x << " y=" << y;
        }
    }
    // Spot checks straight from the description: the gap between the blocks stays teal.
    EXPECT_EQ(icon.rgba[(20 * 32 + 15) * 4], 8);
    EXPECT_EQ(icon.rgba[(20 * 32 + 16) * 4], 8);
    EXPECT_EQ(icon.rgba[(13 * 32 + 12) * 4], 8);
    EXPECT_EQ(icon.rgba[(2 * 32 + 2) * 4], 8);
}

TEST(TrayIconFromRgba, RefusesMismatchedPixels) {
    EXPECT_TRUE(tray_icon_from_rgba(solid(3, 2)));
    EXPECT_FALSE(tray_icon_from_rgba(RgbaImage{3, 2, std::vector<std::uint8_t>(23)}));
    EXPECT_FALSE(tray_icon_from_rgba(RgbaImage{0, 0, {}}));
    EXPECT_FALSE(tray_icon_from_rgba(RgbaImage{-1, 4, {}}));
}

TEST(LoadTrayIcon, EmptyFolderUsesTheBuiltInImageWithOneWarning) {
    TempDir dir;
    FakeDecoder decoder;
    log::Capture capture;
    const auto icon = load_tray_icon(dir.path(), decoder);
    ASSERT_TRUE(icon) << icon.error().text;
    EXPECT_EQ(icon->image.rgba, fallback_tray_icon().rgba);
    EXPECT_TRUE(decoder.calls.empty());
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::warn);
    EXPECT_EQ(events[0].target, "belvoran_companion::tray");
    EXPECT_EQ(events[0].message, "no custom tray icon found, using built-in fallback");
    ASSERT_NE(events[0].field("assets"), nullptr);
    EXPECT_EQ(*events[0].field("assets"), dir.path().string());
}

TEST(LoadTrayIcon, MissingFolderAlsoFallsBack) {
    TempDir dir;
    FakeDecoder decoder;
    log::Capture capture;
    EXPECT_TRUE(load_tray_icon(dir.path() / "absent", decoder));
    EXPECT_TRUE(
        capture.contains(log::Level::warn, "no custom tray icon found, using built-in fallback"));
}

TEST(LoadTrayIcon, IcoIsPreferredAndFormatComesFromContent) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> ico;  // empty: no tray-icon.ico
        std::vector<std::uint8_t> png;  // empty: no tray-icon.png
        const char* used;
        std::vector<std::uint8_t> want_bytes;
        ImageFormat want_format;
    };
    const Case cases[] = {
        {"both present", kIcoBytes, kPngBytes, "tray-icon.ico", kIcoBytes, ImageFormat::ico},
        {"only png", {}, kPngBytes, "tray-icon.png", kPngBytes, ImageFormat::png},
        {"png content named .ico", kPngBytes, {}, "tray-icon.ico", kPngBytes, ImageFormat::png},
        {"ico content named .png", {}, kIcoBytes, "tray-icon.png", kIcoBytes, ImageFormat::ico},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.ico.empty())
            write_file(dir.path() / "tray-icon.ico", c.ico);
        if (!c.png.empty())
            write_file(dir.path() / "tray-icon.png", c.png);
        FakeDecoder decoder;
        decoder.answer = solid(24, 24);
        log::Capture capture;
        const auto icon = load_tray_icon(dir.path(), decoder);
        ASSERT_TRUE(icon) << icon.error().text;
        EXPECT_EQ(icon->image.width, 24);
        ASSERT_EQ(decoder.calls.size(), 1u);
        EXPECT_EQ(decoder.calls[0].first, c.want_bytes);
        EXPECT_EQ(decoder.calls[0].second, c.want_format);
        const auto events = capture.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, log::Level::info);
        EXPECT_EQ(events[0].message, "loading tray icon from assets");
        ASSERT_NE(events[0].field("path"), nullptr);
        EXPECT_EQ(*events[0].field("path"), (dir.path() / c.used).string());
    }
}

TEST(LoadTrayIcon, FirstCandidateFailureStopsTheSearch) {
    // A broken "tray-icon.ico" makes the load fail even though a valid PNG sits beside it.
    TempDir dir;
    write_file(dir.path() / "tray-icon.png", kPngBytes);
    const fs::path ico = dir.path() / "tray-icon.ico";

    {
        SCOPED_TRACE("not an image");
        write_file(ico, {'h', 'e', 'l', 'l', 'o'});
        FakeDecoder decoder;
        const auto r = load_tray_icon(dir.path(), decoder);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text.find(ico.string()), std::string::npos) << r.error().text;
        EXPECT_TRUE(decoder.calls.empty());
    }
    {
        SCOPED_TRACE("decoder error returned as it is");
        write_file(ico, kIcoBytes);
        FakeDecoder decoder;
        decoder.answer = fail("bad ICO directory");
        const auto r = load_tray_icon(dir.path(), decoder);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "bad ICO directory");
        EXPECT_EQ(decoder.calls.size(), 1u);
    }
    {
        SCOPED_TRACE("image the tray refuses");
        FakeDecoder decoder;
        decoder.answer = RgbaImage{16, 16, std::vector<std::uint8_t>(10)};
        const auto r = load_tray_icon(dir.path(), decoder);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with("invalid tray icon data in " + ico.string() + ": "))
            << r.error().text;
    }
    {
        SCOPED_TRACE("a directory under the candidate's name: metadata reads, the read fails");
        fs::remove(ico);
        fs::create_directory(ico);
        FakeDecoder decoder;
        log::Capture capture;
        const auto r = load_tray_icon(dir.path(), decoder);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::io);
        EXPECT_NE(r.error().text.find("(os error "), std::string::npos) << r.error().text;
        EXPECT_TRUE(decoder.calls.empty());
        EXPECT_TRUE(capture.contains(log::Level::info, "loading tray icon from assets"));
        EXPECT_FALSE(capture.contains(log::Level::warn,
                                      "no custom tray icon found, using built-in fallback"));
    }
}

}  // namespace
}  // namespace bc::tray
