// Public: a report-style list of a dialog: columns and rows of GBK texts.
// The rows are kept by the layer and drawn on demand, so long lists fill
// quickly; they are exactly what the program inserted. Thread rules as control.
#pragma once

#include "platform/window/control.h"

namespace platform {
namespace window {

enum : unsigned { LVS_EX_GRIDLINES = 0x0001, LVS_EX_FULLROWSELECT = 0x0020 };
enum : int { LVCFMT_LEFT = 0 };

class list_control : public control {
public:
    int column_count() const;
    int delete_column(int column);
    // The column's index, or -1.
    int insert_column(int column, const std::string& heading, int format, int width_pixels);
    // Grid lines on or off; rows are always selected whole.
    int set_extended_style(unsigned styles);

    int item_count() const;
    int delete_all_items();
    // Inserts a row with text in column 0; answers its index, or -1.
    int insert_item(int row, const std::string& text);
    int set_item_text(int row, int column, const std::string& text);
    std::string item_text(int row, int column) const;
    // The first selected row, or -1.
    int selected_item() const;
    int select_item(int row);

    bool accepts(control_kind kind) const override;
};

}  // namespace window
}  // namespace platform
