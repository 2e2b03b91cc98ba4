#include "platform/window/icons.h"

#include "platform/window/resources.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstdlib>

namespace platform {
namespace window {

namespace {
wxImage decode(const icon_image& image) {
    wxMemoryInputStream stream(image.png, image.size);
    wxImage decoded;
    decoded.LoadFile(stream, wxBITMAP_TYPE_PNG);
    return decoded;
}
}  // namespace

wxIconBundle load_icon_bundle(int id) {
    wxIconBundle bundle;
    const icon_template* icon = find_icon_template(id);
    if (!icon) return bundle;
    for (const icon_image& image : icon->images) {
        wxImage decoded = decode(image);
        if (!decoded.IsOk()) continue;
        wxIcon one;
        one.CopyFromBitmap(wxBitmap(decoded));
        bundle.AddIcon(one);
    }
    return bundle;
}

wxBitmap load_icon_bitmap(int id, int size) {
    const icon_template* icon = find_icon_template(id);
    if (!icon) return wxBitmap();
    wxImage best;
    int best_distance = 1 << 30;
    for (const icon_image& image : icon->images) {
        wxImage decoded = decode(image);
        if (!decoded.IsOk()) continue;
        // Prefer the smallest image not below the wanted size.
        int distance = decoded.GetWidth() >= size ? decoded.GetWidth() - size
                                                  : 100000 + size - decoded.GetWidth();
        if (distance < best_distance) {
            best_distance = distance;
            best = decoded;
        }
    }
    if (!best.IsOk()) return wxBitmap();
    if (best.GetWidth() != size) best.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
    return wxBitmap(best);
}

}  // namespace window
}  // namespace platform
