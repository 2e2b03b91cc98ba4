// Internal: icon resources as the toolkit's bitmaps.
#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

namespace platform {
namespace window {

// Icon id as a window's big and small icons (32 and 16 pixels, each from the
// nearest image, scaled); empty when the script has no such icon.
wxIconBundle load_window_icons(int id);

// Icon id drawn at size x size pixels (the nearest image, scaled).
wxBitmap load_icon_bitmap(int id, int size);

}  // namespace window
}  // namespace platform
