/*
 * Each list operation runs on the GUI thread through with_list, which finds the control's
 * list_view and hands it to a lambda. The cells live in list_view's vector of rows. Every change
 * edits that vector and then tells the toolkit, through rows_changed for a new row count or
 * RefreshItem for one row. Column operations keep each row's cells aligned with the header's
 * columns.
 */
#include "platform/window/list_control.h"

#include "platform/window/control_window.h"
#include "platform/window/gbk.h"
#include "platform/window/gui_thread.h"
#include "platform/window/list_view.h"

namespace platform {
namespace window {

namespace {
// Runs fn with the list on the GUI thread; fallback when that cannot happen.
template <typename Fn>
int with_list(window_handle handle, int fallback, Fn fn) {
    // out starts at fallback, so a control with no list (list() null) also answers fallback even
    // though invoke succeeded.
    int out = fallback;
    if (invoke(handle, [&](window_object& w) {
            list_view* list = static_cast<control_window&>(w).list();
            if (list) out = fn(*list);
        }) != 0)
        return fallback;
    return out;
}
}  // namespace

int list_control::column_count() const {
    return with_list(handle(), 0, [](list_view& list) { return list.GetColumnCount(); });
}

int list_control::delete_column(int column) {
    return with_list(handle(), -1, [&](list_view& list) {
        if (column < 0 || column >= list.GetColumnCount()) return -1;
        // Each row loses the cell of that column, so later cells shift left in step with the
        // header; rows too short to have it are left alone.
        for (auto& row : list.rows())
            if (static_cast<size_t>(column) < row.size()) row.erase(row.begin() + column);
        return list.DeleteColumn(column) ? 0 : -1;
    });
}

// The format argument is not used; every column is inserted left-aligned.
int list_control::insert_column(int column, const std::string& heading, int, int width_pixels) {
    return with_list(handle(), -1, [&](list_view& list) {
        // Negative inserts at the front; too large clamps to the end, e.g. column 7 with 3 columns
        // inserts at 3.
        int at = column < 0 ? 0 : std::min(column, list.GetColumnCount());
        long index = list.InsertColumn(at, from_gbk(heading), wxLIST_FORMAT_LEFT, width_pixels);
        if (index < 0) return -1;
        for (auto& row : list.rows())
            if (static_cast<size_t>(index) <= row.size()) row.insert(row.begin() + index, std::string());
        return static_cast<int>(index);
    });
}

int list_control::set_extended_style(unsigned styles) {
    return with_list(handle(), -1, [&](list_view& list) {
        // Both rule flags are cleared first, so styles without LVS_EX_GRIDLINES turns grid lines
        // off; other bits of styles change nothing.
        long style = list.GetWindowStyleFlag() & ~(wxLC_HRULES | wxLC_VRULES);
        if (styles & LVS_EX_GRIDLINES) style |= wxLC_HRULES | wxLC_VRULES;
        list.SetWindowStyleFlag(style);
        list.Refresh();
        return 0;
    });
}

int list_control::item_count() const {
    return with_list(handle(), 0, [](list_view& list) { return static_cast<int>(list.rows().size()); });
}

int list_control::delete_all_items() {
    return with_list(handle(), -1, [](list_view& list) {
        list.rows().clear();
        // Passes the new count 0 to the toolkit, which would otherwise keep asking for rows that
        // are gone.
        list.rows_changed();
        return 0;
    });
}

int list_control::insert_item(int row, const std::string& text) {
    return with_list(handle(), -1, [&](list_view& list) {
        auto& rows = list.rows();
        // Negative appends; past the end clamps, e.g. row 10 among 4 rows inserts at 4 and answers
        // 4.
        size_t at = row < 0 ? rows.size() : std::min(static_cast<size_t>(row), rows.size());
        // At least one cell even with no columns, so cells[0] exists for the text.
        std::vector<std::string> cells(std::max(1, list.GetColumnCount()));
        cells[0] = text;
        rows.insert(rows.begin() + at, std::move(cells));
        list.rows_changed();
        return static_cast<int>(at);
    });
}

int list_control::set_item_text(int row, int column, const std::string& text) {
    return with_list(handle(), -1, [&](list_view& list) {
        auto& rows = list.rows();
        if (row < 0 || static_cast<size_t>(row) >= rows.size() || column < 0 ||
            column >= list.GetColumnCount())
            return -1;
        // A row may be shorter than the column count; resize pads it with empty cells.
        if (rows[row].size() <= static_cast<size_t>(column)) rows[row].resize(column + 1);
        rows[row][column] = text;
        // The row count is unchanged, so only that row is redrawn.
        list.RefreshItem(row);
        return 0;
    });
}

std::string list_control::item_text(int row, int column) const {
    std::string out;
    // A missing row or cell leaves out empty; with_list's result is not used.
    with_list(handle(), -1, [&](list_view& list) {
        auto& rows = list.rows();
        if (row >= 0 && static_cast<size_t>(row) < rows.size() && column >= 0 &&
            static_cast<size_t>(column) < rows[row].size())
            out = rows[row][column];
        return 0;
    });
    return out;
}

int list_control::selected_item() const {
    return with_list(handle(), -1, [](list_view& list) {
        // Searching from -1 finds the first selected row, or -1 when none is.
        return static_cast<int>(list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
    });
}

int list_control::select_item(int row) {
    return with_list(handle(), -1, [&](list_view& list) {
        if (row < 0 || static_cast<size_t>(row) >= list.rows().size()) return -1;
        // The mask equals the state, so both bits are set and the row's other state bits stay.
        list.SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                          wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        return 0;
    });
}

bool list_control::accepts(control_kind kind) const { return kind == control_kind::list_view; }

}  // namespace window
}  // namespace platform
