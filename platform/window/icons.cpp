#include "platform/window/icons.h"

#include "platform/window/resources.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstdint>
#include <cstring>

namespace platform {
namespace window {

namespace {

// The window's big and small icons, as the platform's standard icon sizes.
constexpr int k_big_icon_size = 32;
constexpr int k_small_icon_size = 16;

wxImage decode(const icon_image& image) {
    wxMemoryInputStream stream(image.png, image.size);
    wxImage decoded;
    decoded.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return decoded;
}

// The width a PNG's header gives, read without decoding it; 0 when the bytes
// do not begin like a PNG.
int png_width(const icon_image& image) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature, then the IHDR chunk: length, type, width (big-endian).
    if (image.size < 24 || std::memcmp(image.png, signature, sizeof signature) != 0 ||
        std::memcmp(image.png + 12, "IHDR", 4) != 0)
        return 0;
    const unsigned char* w = image.png + 16;
    const std::uint32_t width = (std::uint32_t(w[0]) << 24) | (std::uint32_t(w[1]) << 16) |
                                (std::uint32_t(w[2]) << 8) | std::uint32_t(w[3]);
    return width <= 0x7FFFFFFFu ? static_cast<int>(width) : 0;
}

// The image of the icon nearest to size: the smallest not below it, else the
// largest. Chosen by the images' headers, so only the one drawn is decoded
// (the icon's largest image alone is a quarter megabyte of pixels).
const icon_image* nearest_image(const icon_template& icon, int size) {
    const icon_image* best = nullptr;
    int best_distance = 1 << 30;
    for (const icon_image& image : icon.images) {
        const int width = png_width(image);
        if (width <= 0) continue;
        int distance = width >= size ? width - size : 100000 + size - width;
        if (distance < best_distance) {
            best_distance = distance;
            best = &image;
        }
    }
    return best;
}

wxBitmap bitmap_at(const icon_template& icon, int size) {
    const icon_image* image = nearest_image(icon, size);
    if (!image) return wxBitmap();
    wxImage decoded = decode(*image);
    if (!decoded.IsOk()) return wxBitmap();
    if (decoded.GetWidth() != size || decoded.GetHeight() != size)
        decoded.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
    return wxBitmap(decoded);
}

}  // namespace

wxIconBundle load_window_icons(int id) {
    wxIconBundle bundle;
    const icon_template* icon = find_icon_template(id);
    if (!icon) return bundle;
    for (int size : {k_big_icon_size, k_small_icon_size}) {
        wxBitmap bitmap = bitmap_at(*icon, size);
        if (!bitmap.IsOk()) continue;
        wxIcon one;
        one.CopyFromBitmap(bitmap);
        bundle.AddIcon(one);
    }
    return bundle;
}

wxBitmap load_icon_bitmap(int id, int size) {
    const icon_template* icon = find_icon_template(id);
    return icon ? bitmap_at(*icon, size) : wxBitmap();
}

}  // namespace window
}  // namespace platform
