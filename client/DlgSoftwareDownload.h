// Public: the download dialog of one catalogue entry: its description and its items, with
// a right-click menu that hands an item's web address to the browser.
#pragma once

#include "platform/window/control.h"
#include "platform/window/dialog.h"
#include "platform/window/list_control.h"
#include "util/software_catalog.h"

class CDlgSoftwareDownload : public platform::window::dialog {
public:
    CDlgSoftwareDownload();
    ~CDlgSoftwareDownload() override;

    // The entry shown; the opener assigns it before do_modal.
    wyxproduct::software_item m_software;

    void _init_software_info();
    void OnNMRClickListDownload();
    void OnMenuDownload();
    void OnBnClickedButtonClose();

protected:
    void do_data_exchange() override;
    bool on_init_dialog() override;
    bool pre_translate_message(const platform::window::key_message& key) override;

private:
    platform::window::control m_static_info;
    platform::window::list_control m_list_download;
    platform::window::control m_static_download;
};
