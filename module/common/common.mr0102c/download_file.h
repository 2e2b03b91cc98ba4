// Part of the file download module: the body of one download goes into
// a file of our own beside its final name, which it takes only once the
// whole message is in; a failed download leaves the folder as it found it.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/file_body.hpp>

#include <string>

namespace wyxproduct {

// Where the folder takes them, the body is written into an unnamed file
// (O_TMPFILE), so no later run ever sees unfinished bytes, even after a
// kill; elsewhere into a hidden ".download-<hex>.part" file, which a killed
// process leaves behind.
class download_file {
public:
    download_file() = default;
    // Drops a file that was not committed (the download failed or was torn
    // down); a failure is logged under the module's destructor, which is
    // where this runs.
    ~download_file();
    download_file(const download_file&) = delete;
    download_file& operator=(const download_file&) = delete;

    // Opens body for writing on a new, empty file of our own in the folder
    // of final_path (never a name the server chose). On failure ec is set
    // and nothing is created; a final name longer than the folder allows
    // fails here with ENAMETOOLONG, before any byte is received.
    void open(boost::beast::http::file_body::value_type& body, const std::string& final_path,
              boost::beast::error_code& ec);
    // Puts the file in place under the final name, after the body is closed;
    // an earlier file of that name is replaced only now, in one step. -1 on
    // failure, logged under caller, and the file is dropped.
    int commit(const char* caller);
    // Drops the file, if any; a failure is logged under caller.
    void discard(const char* caller);

private:
    bool _open_unnamed(boost::beast::http::file_body::value_type& body);
    void _open_named(boost::beast::http::file_body::value_type& body,
                     boost::beast::error_code& ec);
    int _link_unnamed(const char* caller);
    void _close_unnamed();

    std::string m_folder;      // of the final name, with its "/"; empty for the working dir
    std::string m_final_path;
    std::string m_temp_path;   // a name to rename or remove; empty while there is none
    int m_unnamed_fd = -1;     // our own descriptor of the unnamed file, until it has a name
};

}  // namespace wyxproduct
