// Internal: one control of a shown dialog: its toolkit widget, its handle and
// what the layer keeps beside the widget (the text as set, a link's target).
#pragma once

#include "platform/window/resources.h"
#include "platform/window/window_object.h"

#include <wx/window.h>

#include <string>

namespace platform {
namespace window {

class list_view;

class control_window : public window_object {
public:
    // Creates the widget of t on parent; events go to owner's procedure.
    control_window(const control_template& t, wxWindow* parent, window_object& owner);

    std::intptr_t window_proc(std::uint32_t message, std::uintptr_t wparam,
                              std::intptr_t lparam) override;

    int id() const { return m_template.id; }
    control_kind kind() const { return m_template.kind; }
    wxWindow* widget() const { return m_widget; }
    list_view* list() const;

    void set_text(const std::string& gbk);
    std::string text() const;
    void set_target(const std::string& gbk) { m_target = gbk; }
    const std::string& target() const { return m_target; }
    bool is_default_button() const;
    // A list with the border style: the widget lies one pixel inside its template's
    // rectangle, and the dialog draws the border line in that rectangle.
    bool has_drawn_border() const;
    const wxRect& border_rect() const { return m_border_rect; }

private:
    void notify(int code);
    void show_static_text();

    control_template m_template;
    wxWindow* m_widget = nullptr;  // owned by the dialog's window
    window_object& m_owner;
    std::string m_text;            // static texts: as set, before wrapping
    std::string m_target;
    wxRect m_border_rect;
};

}  // namespace window
}  // namespace platform
