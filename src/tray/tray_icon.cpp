/*
 * Picks and checks the notification-area icon image. load_tray_icon walks kTrayIconCandidates
 * under the assets folder and reads the first file that exists. It recognises ICO or PNG from the
 * leading bytes, has the shell's ImageDecoder turn the file into RGBA, and validates the result
 * with tray_icon_from_rgba. When no candidate exists, fallback_tray_icon paints 32 x 32 pixels
 * from light_at, and that image goes through the same validation.
 */
#include "tray/tray_icon.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "common/log.hpp"

namespace bc::tray {

namespace {

constexpr std::array<std::uint8_t, 4> kLight = {248, 251, 255, 255};
constexpr std::array<std::uint8_t, 4> kTeal = {8, 145, 178, 255};

// A stream can fail without setting errno. Code 0 therefore gets a fixed text instead of the
// message for success.
std::string errno_text(int code) {
    if (code == 0) {
        return "read failed";
    }
    return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// Reads 64 KiB chunks until a short read. errno is cleared before each step, so a reported code
// belongs to that step. A failed open, or a read that sets bad(), is an io error. A short last
// read sets only eof/fail; its gcount bytes are still appended before the loop stops. An empty
// file gives an empty vector.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(errno_text(errno), ErrorKind::io);
    }
    std::vector<std::uint8_t> bytes;
    std::array<char, 64 * 1024> chunk{};
    while (true) {
        errno = 0;
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.bad()) {
            return fail(errno_text(errno), ErrorKind::io);
        }
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + in.gcount());
        if (!in) {
            break;  // end of file
        }
    }
    return bytes;
}

// True for a light pixel. Example: (0,5) is on the frame; (8,10) is in the left bar, which spans x
// 6..10 and y 7..24. (12,10) is teal because the blocks start at y 14. (15,20) is teal in the gap
// between the blocks.
bool light_at(int x, int y) {
    if (x <= 1 || x >= 30 || y <= 1 || y >= 30) {
        return true;  // the frame
    }
    const bool bars = ((x >= 6 && x <= 10) || (x >= 21 && x <= 25)) && y >= 7 && y <= 24;
    const bool blocks = ((x >= 11 && x <= 14) || (x >= 17 && x <= 20)) && y >= 14 && y <= 24;
    return bars || blocks;
}

}  // namespace

// Input shorter than a header gives nullopt. For ICO, bytes 4 and 5 hold the image count, and
// either one being nonzero means at least one image.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 8> kPng = {0x89, 'P',  'N',  'G',
                                                         0x0d, 0x0a, 0x1a, 0x0a};
    if (bytes.size() >= kPng.size() && std::equal(kPng.begin(), kPng.end(), bytes.begin())) {
        return ImageFormat::png;
    }
    if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0 &&
        (bytes[4] != 0 || bytes[5] != 0)) {
        return ImageFormat::ico;
    }
    return std::nullopt;
}

// The product is computed in unsigned long long, so a large width times height cannot overflow
// int. Example: a 2 x 2 image needs exactly 16 bytes; 15 or 17 fail with both counts in the text.
Result<TrayIconImage> tray_icon_from_rgba(RgbaImage image) {
    if (image.width <= 0 || image.height <= 0) {
        return fail("the image has no pixels (" + std::to_string(image.width) + " x " +
                    std::to_string(image.height) + ")");
    }
    const auto expected = static_cast<unsigned long long>(image.width) *
                          static_cast<unsigned long long>(image.height) * 4ULL;
    if (image.rgba.size() != expected) {
        return fail("the pixel data holds " + std::to_string(image.rgba.size()) +
                    " bytes, not the " + std::to_string(expected) + " of " +
                    std::to_string(image.width) + " x " + std::to_string(image.height) +
                    " RGBA pixels");
    }
    return TrayIconImage{std::move(image)};
}

// Example: an unreadable tray-icon.ico ends the search with its error, even when a good
// tray-icon.png sits beside it.
Result<TrayIconImage> load_tray_icon(const std::filesystem::path& assets_dir,
                                     ImageDecoder& decoder) {
    for (const char* name : kTrayIconCandidates) {
        const std::filesystem::path path = assets_dir / name;
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status)) {
            continue;  // missing or unreadable metadata: the next candidate
        }
        const std::string shown = path.string();
        log::info(log::target::tray, "loading tray icon from assets", {{"path", shown}});
        auto bytes = read_file(path);
        if (!bytes) {
            return fail(bytes.error());
        }
        const auto format = detect_image_format(*bytes);
        if (!format) {
            return fail(
                "the image format of " + shown + " could not be determined (not ICO or PNG)",
                ErrorKind::invalid_input);
        }
        auto image = decoder.decode(*bytes, *format);
        if (!image) {
            return fail(image.error());
        }
        auto icon = tray_icon_from_rgba(std::move(*image));
        if (!icon) {
            return fail("invalid tray icon data in " + shown + ": " + icon.error().text);
        }
        return icon;
    }
    // The fallback is validated too. Its 32 * 32 * 4 = 4096 bytes match by construction.
    log::warn(log::target::tray, "no custom tray icon found, using built-in fallback",
              {{"assets", assets_dir.string()}});
    auto icon = tray_icon_from_rgba(fallback_tray_icon());
    if (!icon) {
        return fail("failed to build fallback tray icon: " + icon.error().text);
    }
    return icon;
}

// Rows go from top to bottom and pixels from left to right, four bytes each, matching RgbaImage's
// layout. The reserve sizes the 4096-byte buffer once.
RgbaImage fallback_tray_icon() {
    RgbaImage image;
    image.width = 32;
    image.height = 32;
    image.rgba.reserve(32 * 32 * 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const auto& c = light_at(x, y) ? kLight : kTeal;
            image.rgba.insert(image.rgba.end(), c.begin(), c.end());
        }
    }
    return image;
}

}  // namespace bc::tray
