/*
 * A report list in virtual mode: the toolkit asks OnGetItemText for each cell it draws, and only
 * then is that cell converted from GBK.
 */
#include "platform/window/list_view.h"

#include "platform/window/gbk.h"

namespace platform {
namespace window {

list_view::list_view(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_VIRTUAL) {}

void list_view::rows_changed() {
    SetItemCount(static_cast<long>(m_rows.size()));
    Refresh();
}

wxString list_view::OnGetItemText(long item, long column) const {
    // An out-of-range row, or a row shorter than the column, draws as empty text.
    if (item < 0 || static_cast<size_t>(item) >= m_rows.size()) return wxString();
    const std::vector<std::string>& row = m_rows[item];
    if (column < 0 || static_cast<size_t>(column) >= row.size()) return wxString();
    return from_gbk(row[column]);
}

}  // namespace window
}  // namespace platform
