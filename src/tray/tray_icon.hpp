#pragma once
// The notification-area icon's image: a custom "tray-icon.ico" or "tray-icon.png" from the
// assets folder (format recognised by content), else the built-in 32 x 32 picture. Decoding is
// the shell's (WIC on Windows, QImage on Linux) through ImageDecoder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"

namespace bc::tray {

// Straight (not premultiplied) 8-bit RGBA, row by row from the top left.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

enum class ImageFormat { ico, png };

// The format from the file's first bytes: the PNG signature, or an ICO header (reserved 0,
// type 1, at least one image). nullopt for anything else.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> bytes);

// Decodes a whole ICO or PNG file to 8-bit RGBA. For an ICO file the decoder picks the entry.
// Errors carry the decoder's own text.
class ImageDecoder {
  public:
    virtual ~ImageDecoder() = default;
    virtual Result<RgbaImage> decode(std::span<const std::uint8_t> bytes, ImageFormat format) = 0;
};

// An image accepted as a tray icon: positive width and height, exactly width * height * 4 bytes.
struct TrayIconImage {
    RgbaImage image;
};

// The acceptance check of the tray icon; the error text is the reason.
Result<TrayIconImage> tray_icon_from_rgba(RgbaImage image);

inline constexpr const char* kTrayIconCandidates[] = {"tray-icon.ico", "tray-icon.png"};

// The first candidate whose metadata can be read is loaded (a failure then is the result; no
// other candidate is tried); without any, the built-in image. Logs INFO "loading tray icon from
// assets" or WARN "no custom tray icon found, using built-in fallback".
Result<TrayIconImage> load_tray_icon(const std::filesystem::path& assets_dir,
                                     ImageDecoder& decoder);

// The built-in 32 x 32 picture: a light frame two pixels wide around a teal square holding a
// light "U"-like mark of two tall bars joined by two lower blocks. scripts/gen-app-icon.py
// draws the same design for the program file's icon group.
RgbaImage fallback_tray_icon();

}  // namespace bc::tray
