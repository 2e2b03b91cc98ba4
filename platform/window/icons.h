// Internal: icon resources as the toolkit's bitmaps.
#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

namespace platform {
namespace window {

// Every size of icon id; empty when the script has no such icon.
wxIconBundle load_icon_bundle(int id);

// Icon id drawn at size x size pixels (the nearest image, scaled).
wxBitmap load_icon_bitmap(int id, int size);

}  // namespace window
}  // namespace platform
