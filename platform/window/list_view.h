// Internal: the toolkit's report list in virtual mode over rows of GBK texts,
// converted only when a row is drawn.
#pragma once

#include <wx/listctrl.h>

#include <string>
#include <vector>

namespace platform {
namespace window {

class list_view : public wxListCtrl {
public:
    list_view(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);

    std::vector<std::vector<std::string>>& rows() { return m_rows; }
    // Tells the toolkit the number of rows after m_rows changed.
    void rows_changed();

private:
    wxString OnGetItemText(long item, long column) const override;

    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace window
}  // namespace platform
