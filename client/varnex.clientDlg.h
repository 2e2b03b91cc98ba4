// Public: the client's main window (the catalogue list, its search, the version check and
// the catalogue requests) and its about box.
#pragma once

#include "platform/window/control.h"
#include "platform/window/dialog.h"
#include "platform/window/hyperlink_control.h"
#include "platform/window/list_control.h"
#include "util/software_catalog.h"
#include "wyxsession/wyxsession.h"

#include <cstdint>
#include <mutex>

// The about box: product and version, contact details, the update log.
class CAboutDlg : public platform::window::dialog {
public:
    CAboutDlg();

    void OnBnClickedButtonClose();
    // Opens the update log on the catalogue server in the browser; the box stays open.
    void OnBnClickedButtonUpdateLog();

protected:
    void do_data_exchange() override;
    bool on_init_dialog() override;

private:
    platform::window::control m_static_version;
};

// The main dialog. Handlers run on the GUI thread; the three request callbacks run on the
// network service's workers and change controls only through the window layer's send.
class CvarnexclientDlg : public platform::window::dialog {
public:
    CvarnexclientDlg();
    ~CvarnexclientDlg() override;

    // GUI thread: refills the list from catalogue. From another thread the whole refill is
    // one send to the GUI thread; the caller must then hold no lock the GUI thread takes.
    void _show_software_list(const wyxproduct::software_catalog& catalogue);

    void OnBnClickedButtonSearch();
    void OnBnClickedButtonExit();
    void OnBnClickedButtonAbout();
    void OnClose();
    void OnSysCommand(unsigned command_id, std::intptr_t lparam);
    std::intptr_t OnCopyData(platform::window::window_handle from,
                             const platform::window::copydata* data);
    void OnNMDblclkListSoft();

    void _init_software_list();
    void _check_version_update();
    void _check_software_update();
    void _check_version_update_callback(wyxcppnet::wyxsession* first, wyxcppnet::wyxsession* session);
    void _check_software_update_callback(wyxcppnet::wyxsession* first, wyxcppnet::wyxsession* session);
    void _check_software_items_callback(wyxcppnet::wyxsession* first, wyxcppnet::wyxsession* session);

    // Counts the rebuilds of m_software_shown (catalogue fill, search); an entry request
    // carries it beside its row, so a reply after a rebuild is not given to another entry.
    std::uint32_t list_generation() const;

    // Copies under the catalogues' lock, for any thread.
    wyxproduct::software_catalog software_shown() const;
    wyxproduct::software_catalog software_all() const;

protected:
    void do_data_exchange() override;
    bool on_init_dialog() override;
    bool pre_translate_message(const platform::window::key_message& key) override;

    // Runs the download dialog of entry modally (GUI thread).
    virtual void _open_software_download(const wyxproduct::software_item& entry);

private:
    // Refills the list from m_software_shown, under the lock (GUI thread).
    void _show_software_shown();

    // Shared by the GUI thread and the request callbacks; never held while waiting for the GUI.
    mutable std::mutex m_software_lock;
    wyxproduct::software_catalog m_software_shown;
    wyxproduct::software_catalog m_software_all;
    std::uint32_t m_list_generation = 0;

    platform::window::control m_edit_search;
    platform::window::list_control m_list_software;
    platform::window::control m_button_search;
    platform::window::hyperlink_control m_link_version;
    platform::window::control m_static_list;
};
