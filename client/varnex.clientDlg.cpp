/*
 * Shows the client's main window: a list of software entries fetched from the catalogue server, a
 * name filter over that list, a check for a newer client version, and a per-entry detail request
 * on double-click. on_init_dialog prepares the list and then starts the version and catalogue
 * requests, whose callbacks run on network workers. The catalogue callback fills m_software_shown
 * under m_software_lock, asks the GUI thread to refill the list, and copies the result into
 * m_software_all, which the search filters back into m_software_shown. A double-click either opens
 * the entry's download dialog at once or requests the entry's items, tagged with its row and the
 * list generation. The items callback stores them only if the generation still matches, then
 * passes the row to notify_copydata; OnCopyData, for dwData 1, takes cbData as a row and opens
 * that entry's download dialog.
 */
#include "client/varnex.clientDlg.h"

#include "client/DlgSoftwareDownload.h"
#include "client/client_settings.h"
#include "client/resource.h"
#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "platform/window/message.h"
#include "platform/window/message_box.h"
#include "platform/window/open_url.h"
#include "platform/window/resources.h"
#include "util/util_global.h"
#include "util/util_xml.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsockhttp/wyxsockhttp.h"
#include "wyxstring/wyxstring.h"

#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace pw = platform::window;
using wyxcppbase::wyxstring;
using wyxproduct::software_catalog;
using wyxproduct::software_item;

namespace {

// Refills of the list sent to the GUI thread: lparam is the catalogue to show, or the
// dialog's own m_software_shown.
enum : std::uint32_t {
    WM_SHOW_SOFTWARE_LIST = pw::WM_APP + 1,
    WM_SHOW_SOFTWARE_SHOWN = pw::WM_APP + 2,
};

// The module that reads a whole response into memory.
const char* const k_memory_module = "0x01-0x01-c";
const char* const k_version_path = "/download/varnex.client/version.txt";
const char* const k_catalogue_path = "/download/varnex.client/varnex.software.xml";
// Prefix only: a request appends the escaped entry name and ".xml" to it.
const char* const k_items_path = "/download/varnex.client/items/varnex.software.";
const char* const k_update_log_path = "/download/varnex.client/varnex.client.update.txt";
// Value slot of the entry request: the list row in the low 32 bits, the list's generation
// at the double-click in the high 32 bits.
constexpr std::int32_t k_row_slot = 16;

const char* const k_version_waiting = "检测是否存在新版本，请稍候...";
const char* const k_version_failed = "检测新版本失败，请确认网络是否正常！";
const char* const k_version_latest = "当前版本已经是最新版本！";

// Space plus the bytes from tab through carriage return, the same set isspace accepts in the C
// locale.
bool is_search_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Removes white space from the end, then from the start, walking the text as GBK
// characters so that a trail byte is never taken for white space.
std::string trim_gbk(const std::string& text) {
    // first stays npos until a character that is not white space is seen; last_end is one past the
    // last such character.
    std::size_t first = std::string::npos;
    std::size_t last_end = 0;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A byte from 0x81 to 0xFE starts a two-byte character unless it is the last byte. For "
        // \xB0\xA1 x ", first becomes 1, 'x' sets last_end to 5, and the result is substr(1, 4).
        std::size_t length = (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) ? 2 : 1;
        // A two-byte character always counts as text, so its trail byte is never tested as white
        // space.
        if (length == 2 || !is_search_space(c)) {
            if (first == std::string::npos) first = i;
            last_end = i + length;
        }
        i += length;
    }
    // Empty or all-white-space input gives the empty string.
    return first == std::string::npos ? std::string() : text.substr(first, last_end - first);
}

// The entry's name in a request target: the bytes that may stand in a path as they are,
// every other byte percent-encoded, so a name from the server cannot end the request line,
// add header lines or climb out of the items folder. A server decodes it back to the bytes.
std::string escape_path_piece(const std::string& piece) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(piece.size());
    // For "a b/..", the space becomes %20 and the slash %2F, giving "a%20b%2F..". Without a slash,
    // the dots cannot form a parent step.
    for (unsigned char c : piece) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// The in-memory body of the session's HTTP response, read where it lies (a catalogue
// is megabytes); null when the session has none. It lives as long as the session's
// socket, which outlasts the session's callbacks.
const std::string* response_body(wyxcppnet::wyxsession* session) {
    // A null session, or a socket that is not an HTTP socket, gives null.
    auto* http = session ? dynamic_cast<wyxcppnet::wyxsockhttp*>(session->sock()) : nullptr;
    return http ? &http->response().body() : nullptr;
}

// The body to read, or the empty text (which no reader accepts) when there is none.
const std::string& body_or_empty(wyxcppnet::wyxsession* session) {
    // Static, so the returned reference stays valid after the call.
    static const std::string empty;
    const std::string* body = response_body(session);
    return body ? *body : empty;
}

wyxcppnet::wyxsession* start_request(const std::string& url, std::int32_t value_index,
                                     std::uint64_t value, wyxcppnet::session_callback on_finish,
                                     wyxcppnet::session_callback on_release) {
    // Null when the request cannot be created, and every caller reports that. value is stored in
    // the session's slot value_index; the items callback reads the row and generation back from
    // it.
    return wyxcppnet::wyxnetsrv::create_async_request(
        varnex_client::catalogue_host(), varnex_client::k_catalogue_port,
        wyxcppbase::env_get("nsid.mng.http"), k_memory_module, false, url, value_index, value,
        nullptr, false, false, wyxcppnet::session_callback(), std::move(on_finish),
        std::move(on_release));
}

// Read from the environment on each call; both the about box and the caption use it.
std::string current_version() { return wyxcppbase::env_get("app.current.version"); }

}  // namespace

// ---- about box ----

CAboutDlg::CAboutDlg() : dialog(IDD_ABOUTBOX) {
    on_command(IDC_BUTTON_CLOSE, [this] { OnBnClickedButtonClose(); });
    on_command(IDC_BUTTON_UPDATE_LOG, [this] { OnBnClickedButtonUpdateLog(); });
}

void CAboutDlg::do_data_exchange() { bind(IDC_STATIC_VERSION, m_static_version); }

bool CAboutDlg::on_init_dialog() {
    dialog::on_init_dialog();
    std::string text;
    // Same text as the main window's caption.
    wyxstring::format(text, "Quenlo客户端，v%s", current_version().c_str());
    m_static_version.set_text(text);
    return true;
}

void CAboutDlg::OnBnClickedButtonClose() { end_dialog(pw::IDOK); }

void CAboutDlg::OnBnClickedButtonUpdateLog() {
    // Opens in the browser; the about box stays open.
    pw::open_url("http://" + varnex_client::catalogue_host() + k_update_log_path);
}

// ---- main dialog: window, list and search ----

CvarnexclientDlg::CvarnexclientDlg() : dialog(IDD_VARNEXCLIENT_DIALOG) {
    on_message(pw::WM_SYSCOMMAND, [this](std::uintptr_t wparam, std::intptr_t lparam) {
        OnSysCommand(static_cast<unsigned>(wparam), lparam);
        return 0;
    });
    on_command(IDC_BUTTON_EXIT, [this] { OnBnClickedButtonExit(); });
    on_message(pw::WM_CLOSE, [this](std::uintptr_t, std::intptr_t) {
        OnClose();
        return 0;
    });
    on_command(IDC_BUTTON_ABOUT, [this] { OnBnClickedButtonAbout(); });
    on_notify(IDC_LIST_SOFT, pw::NM_DBLCLK, [this] { OnNMDblclkListSoft(); });
    // OnCopyData's result is dropped; the message returns what default_proc gives.
    on_message(pw::WM_COPYDATA, [this](std::uintptr_t wparam, std::intptr_t lparam) {
        OnCopyData(static_cast<pw::window_handle>(wparam), reinterpret_cast<const pw::copydata*>(lparam));
        return default_proc(pw::WM_COPYDATA, wparam, lparam);
    });
    on_command(IDC_BUTTON_SEARCH, [this] { OnBnClickedButtonSearch(); });
    // lparam is the address of a catalogue sent by _show_software_list from another thread, so
    // that catalogue must still exist while this runs.
    on_message(WM_SHOW_SOFTWARE_LIST, [this](std::uintptr_t, std::intptr_t lparam) {
        _show_software_list(*reinterpret_cast<const software_catalog*>(lparam));
        return 1;
    });
    // Takes the lock itself. This is why callbacks send this message only after releasing it.
    on_message(WM_SHOW_SOFTWARE_SHOWN, [this](std::uintptr_t, std::intptr_t) {
        _show_software_shown();
        return 1;
    });
}

CvarnexclientDlg::~CvarnexclientDlg() = default;

void CvarnexclientDlg::do_data_exchange() {
    bind(IDC_EDIT_SEARCH, m_edit_search);
    bind(IDC_LIST_SOFT, m_list_software);
    bind(IDC_BUTTON_SEARCH, m_button_search);
    bind(IDC_MFCLINK_VERSION, m_link_version);
    bind(IDC_STATIC_LIST, m_static_list);
}

bool CvarnexclientDlg::on_init_dialog() {
    dialog::on_init_dialog();
    // The separator and the about entry are added only when the string resource loads non-empty.
    std::string about = pw::load_string(IDS_ABOUTBOX);
    if (!about.empty()) {
        system_menu().append(pw::MF_SEPARATOR, 0, std::string());
        system_menu().append(pw::MF_STRING, IDM_ABOUTBOX, about);
    }
    set_icon(IDR_MAINFRAME);
    // The window handle is stored in the environment before any request starts.
    _init_software_list();
    _check_version_update();
    _check_software_update();
    return true;
}

bool CvarnexclientDlg::pre_translate_message(const pw::key_message& key) {
    // Returning true consumes Enter and Escape key-downs, so the dialog's default handling of
    // these keys never sees them.
    if (key.message == pw::WM_KEYDOWN && (key.key == pw::VK_ESCAPE || key.key == pw::VK_RETURN))
        return true;
    return dialog::pre_translate_message(key);
}

void CvarnexclientDlg::_init_software_list() {
    // The items callback reads this back with strtoull and passes it to notify_copydata.
    wyxcppbase::env_set_u64("main.windows.handle", handle());
    while (m_list_software.column_count() > 0) m_list_software.delete_column(0);
    m_list_software.set_extended_style(pw::LVS_EX_GRIDLINES | pw::LVS_EX_FULLROWSELECT);
    m_list_software.insert_column(0, "序号", pw::LVCFMT_LEFT, 40);
    m_list_software.insert_column(1, "软件名称", pw::LVCFMT_LEFT, 150);
    m_list_software.insert_column(2, "更新时间", pw::LVCFMT_LEFT, 100);
    m_list_software.insert_column(3, "软件说明", pw::LVCFMT_LEFT, 400);
    m_list_software.delete_all_items();
    std::string caption;
    wyxstring::format(caption, "Quenlo客户端，v%s", current_version().c_str());
    set_window_text(caption);
}

void CvarnexclientDlg::_show_software_list(const software_catalog& catalogue) {
    // Off the GUI thread, the whole refill happens in the GUI thread's handler for this message.
    if (!pw::is_gui_thread()) {
        pw::send_message(handle(), WM_SHOW_SOFTWARE_LIST, 0, reinterpret_cast<std::intptr_t>(&catalogue));
        return;
    }
    m_list_software.delete_all_items();
    int row = 0;
    for (const software_item& entry : catalogue.items) {
        // The first column is 1-based. List row i is catalogue entry i, which the double-click and
        // copy-data handlers rely on.
        m_list_software.insert_item(row, std::to_string(row + 1));
        m_list_software.set_item_text(row, 1, entry.name);
        m_list_software.set_item_text(row, 2, entry.updatetm);
        m_list_software.set_item_text(row, 3, entry.note);
        ++row;
    }
}

void CvarnexclientDlg::_show_software_shown() {
    // On the GUI thread _show_software_list refills directly, so no send happens while the lock is
    // held.
    std::lock_guard<std::mutex> lock(m_software_lock);
    _show_software_list(m_software_shown);
}

void CvarnexclientDlg::OnBnClickedButtonSearch() {
    // Disabled while filtering; it is re-enabled below on every path.
    m_button_search.enable(false);
    m_button_search.set_text("搜索中，请稍候...");
    std::string text = trim_gbk(m_edit_search.text());
    {
        std::lock_guard<std::mutex> lock(m_software_lock);
        // The match is a byte-wise, case-sensitive substring test: "ab" matches "xabc". Empty or
        // blank input restores the full catalogue.
        if (!text.empty()) {
            m_software_shown.items.clear();
            for (const software_item& entry : m_software_all.items)
                if (entry.name.find(text) != std::string::npos) m_software_shown.items.push_back(entry);
        } else {
            m_software_shown = m_software_all;
        }
        // The bump makes item replies that are still pending drop their result instead of writing
        // it into another row.
        ++m_list_generation;
        // The list is refilled under the lock so that its rows mirror m_software_shown.
        _show_software_list(m_software_shown);
    }
    m_button_search.set_text("搜索");
    m_button_search.enable(true);
}

// Exit goes through WM_CLOSE, so it also asks for confirmation.
void CvarnexclientDlg::OnBnClickedButtonExit() { pw::send_message(handle(), pw::WM_CLOSE, 0, 0); }

void CvarnexclientDlg::OnBnClickedButtonAbout() {
    CAboutDlg about;
    about.do_modal();
}

void CvarnexclientDlg::OnClose() {
    // MB_DEFBUTTON2 makes No the default. Only an explicit No cancels; any other answer closes.
    if (pw::message_box("您确认要退出软件吗？", pw::MB_YESNO | pw::MB_ICONQUESTION | pw::MB_DEFBUTTON2) ==
        pw::IDNO)
        return;
    default_proc(pw::WM_CLOSE, 0, 0);
}

void CvarnexclientDlg::OnSysCommand(unsigned command_id, std::intptr_t lparam) {
    // The low four bits are masked off, so the about entry matches whatever they hold.
    if ((command_id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.do_modal();
        return;
    }
    default_proc(pw::WM_SYSCOMMAND, command_id, lparam);
}

std::intptr_t CvarnexclientDlg::OnCopyData(pw::window_handle, const pw::copydata* data) {
    // Only dwData 1 is handled; cbData is taken as a row index into m_software_shown.
    if (!data || data->dwData != 1) return 0;
    software_item entry;
    {
        std::lock_guard<std::mutex> lock(m_software_lock);
        // The bounds check and the copy happen under the lock, so the modal dialog later runs
        // without holding it.
        if (data->cbData >= m_software_shown.items.size()) return 0;
        entry = m_software_shown.items[data->cbData];
    }
    _open_software_download(entry);
    return 0;
}

void CvarnexclientDlg::_open_software_download(const software_item& entry) {
    CDlgSoftwareDownload download;
    download.m_software = entry;
    download.do_modal();
}

std::uint32_t CvarnexclientDlg::list_generation() const {
    std::lock_guard<std::mutex> lock(m_software_lock);
    return m_list_generation;
}

software_catalog CvarnexclientDlg::software_shown() const {
    std::lock_guard<std::mutex> lock(m_software_lock);
    return m_software_shown;
}

software_catalog CvarnexclientDlg::software_all() const {
    std::lock_guard<std::mutex> lock(m_software_lock);
    return m_software_all;
}

// ---- main dialog: version check and catalogue requests ----

void CvarnexclientDlg::_check_version_update() {
    // The waiting text stays until the callback or a start failure replaces it.
    m_link_version.set_text(k_version_waiting);
    wyxcppnet::session_callback on_finish = [this](wyxcppnet::wyxsession* first, wyxcppnet::wyxsession* second) {
        _check_version_update_callback(first, second);
    };
    if (!start_request(k_version_path, 0, 0, on_finish, wyxcppnet::session_callback())) {
        WYXLOG("wyxnetsrv::create_async_request failed");
        WYXLOG_FLUSH("%s failed", "CvarnexclientDlg::_check_version_update");
        m_link_version.set_text(k_version_failed);
    }
}

void CvarnexclientDlg::_check_version_update_callback(wyxcppnet::wyxsession* first, wyxcppnet::wyxsession*) {
    // body is null when the session has no HTTP response. Every failure shows the same message.
    const std::string* body = response_body(first);
    if (!first || first->errcode != 0 || !body) {
        m_link_version.set_text(k_version_failed);
        return;
    }
    std::vector<std::string> pieces;
    // The body must split on commas into exactly two pieces, the version and a download target.
    // "2.0,X" gives two pieces; a body with no comma or two commas is rejected.
    wyxstring::extract(*body, ",", pieces);
    if (pieces.size() != 2) {
        m_link_version.set_text(k_version_failed);
        return;
    }
    std::string text;
    // The comparison is exact, so any difference, an older server version included, is reported as
    // new.
    if (pieces[0] == current_version()) {
        wyxstring::format(text, "%s", k_version_latest);
    } else {
        wyxstring::format(text, "发现新版本 v%s，请点击下载更新！", pieces[0].c_str());
        // The link target is set only when is_web_url accepts the second piece; otherwise only the
        // text changes.
        if (varnex_client::is_web_url(pieces[1])) m_link_version.set_target(pieces[1]);
    }
    m_link_version.set_text(text);
}

void CvarnexclientDlg::_check_software_update() {
    {
        std::lock_guard<std::mutex> lock(m_software_lock);
        // Skipped once entries are listed, so the catalogue is fetched only while m_software_shown
        // is empty.
        if (!m_software_shown.items.empty()) return;
    }
    wyxcppnet::session_callback on_release = [this](wyxcppnet::wyxsession* first, wyxcppnet::wyxsession* second) {
        _check_software_update_callback(first, second);
    };
    // The callback is the release callback; there is no finish callback.
    if (!start_request(k_catalogue_path, 0, 0, wyxcppnet::session_callback(), on_release)) {
        WYXLOG("wyxnetsrv::create_async_request failed");
        WYXLOG_FLUSH("%s failed", "CvarnexclientDlg::_check_software_update");
    }
}

void CvarnexclientDlg::_check_software_update_callback(wyxcppnet::wyxsession* first, wyxcppnet::wyxsession*) {
    if (!first) return;
    if (first->errcode != 0) {
        WYXLOG("session->errcode is '%d'", first->errcode);
        return;
    }
    // Read outside the lock; what was read before a failing element is kept, as the reader leaves it.
    software_catalog read;
    // Parsing happens before the lock is taken, so the GUI thread is not blocked for the length of
    // a large parse.
    int parsed = wyxproduct::util_xml::parse_varnex_software(body_or_empty(first), read);
    {
        std::lock_guard<std::mutex> lock(m_software_lock);
        // A catalogue without an update time keeps the previous one.
        if (!read.updatetm.empty()) m_software_shown.updatetm = std::move(read.updatetm);
        // Usually nothing is listed yet: the read entries are taken over as they lie.
        if (m_software_shown.items.empty())
            m_software_shown.items.swap(read.items);
        else
            m_software_shown.items.insert(m_software_shown.items.end(), std::make_move_iterator(read.items.begin()),
                                          std::make_move_iterator(read.items.end()));
        // The bump invalidates item requests made against the old rows.
        ++m_list_generation;
    }
    // On a parse failure, the partial entries stay in m_software_shown, but the list is not
    // refilled and m_software_all keeps its old content.
    if (parsed != 0) {
        WYXLOG("util_xml::parse_varnex_software failed");
        return;
    }
    // One send: the GUI thread refills the whole list under the lock.
    pw::send_message(handle(), WM_SHOW_SOFTWARE_SHOWN, 0, 0);
    std::string summary;
    {
        std::lock_guard<std::mutex> lock(m_software_lock);
        // m_software_all is what the search filters, so a search sees only catalogues that parsed
        // fully.
        m_software_all = m_software_shown;
        wyxstring::format(summary, "软件列表（最近更新时间：%s，已收录 %u 个软件）", m_software_all.updatetm.c_str(),
                          static_cast<unsigned>(m_software_all.items.size()));
    }
    m_static_list.set_text(summary);
}

void CvarnexclientDlg::OnNMDblclkListSoft() {
    // Negative when no row is selected.
    int row = m_list_software.selected_item();
    if (row < 0) return;
    software_item entry;
    std::uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_software_lock);
        if (static_cast<std::size_t>(row) >= m_software_shown.items.size()) return;
        entry = m_software_shown.items[row];
        generation = m_list_generation;
    }
    // Items that are already loaded open directly, without a request.
    if (!entry.subitems.empty()) {
        _open_software_download(entry);
        return;
    }
    wyxcppnet::session_callback on_release = [this](wyxcppnet::wyxsession* first, wyxcppnet::wyxsession* second) {
        _check_software_items_callback(first, second);
    };
    // An entry named "a b" requests k_items_path + "a%20b" + ".xml".
    std::string url = k_items_path + escape_path_piece(entry.name) + ".xml";
    // Generation 3 and row 5 give 0x0000000300000005.
    std::uint64_t value = (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(row);
    if (!start_request(url, k_row_slot, value, wyxcppnet::session_callback(), on_release)) {
        WYXLOG("wyxnetsrv::create_async_request failed");
        WYXLOG_FLUSH("%s failed", "CvarnexclientDlg::OnNMDblclkListSoft");
        pw::message_box("获取指定开源软件详细信息失败，请确认网络是否正常并重新尝试！",
                        pw::MB_OK | pw::MB_ICONEXCLAMATION);
    }
}

void CvarnexclientDlg::_check_software_items_callback(wyxcppnet::wyxsession* first, wyxcppnet::wyxsession*) {
    if (!first) return;
    // The row and generation are unpacked before the error check, but they are used only after it.
    std::uint64_t value = first->values[k_row_slot].load();
    std::int32_t row = static_cast<std::int32_t>(value & 0xFFFFFFFFu);
    std::uint32_t generation = static_cast<std::uint32_t>(value >> 32);
    if (first->errcode != 0) {
        WYXLOG("session->errcode is '%d'", first->errcode);
        return;
    }
    software_item read;
    int parsed = wyxproduct::util_xml::parse_varnex_software_subitem(body_or_empty(first), read);
    {
        std::lock_guard<std::mutex> lock(m_software_lock);
        // The list was rebuilt in the meantime: the row may name another entry, or none.
        if (generation != m_list_generation || row < 0 ||
            static_cast<std::size_t>(row) >= m_software_shown.items.size())
            return;
        // The reference is used only while the lock is held, because a rebuild would invalidate
        // it.
        auto& subitems = m_software_shown.items[row].subitems;
        // A second reply for the same entry replaces the items instead of doubling them.
        if (parsed == 0)
            subitems = std::move(read.subitems);
        else
            subitems.insert(subitems.end(), std::make_move_iterator(read.subitems.begin()),
                            std::make_move_iterator(read.subitems.end()));
    }
    // Partial items from a failed parse stay stored, but no dialog is opened.
    if (parsed != 0) {
        WYXLOG("util_xml::parse_varnex_software_subitem failed");
        return;
    }
    // Sent without the lock: the download dialog runs inside this send.
    std::uint64_t hwnd = std::strtoull(wyxcppbase::env_get("main.windows.handle").c_str(), nullptr, 10);
    // Only the row is passed on; OnCopyData reads that row's entry, subitems included, from
    // m_software_shown.
    wyxproduct::util_global::notify_copydata(static_cast<std::uint32_t>(row), hwnd);
}
