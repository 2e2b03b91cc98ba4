// Part of the file download module: the body of one download goes into
// a file of our own beside its final name, which it takes only once the
// whole message is in; a failed download leaves the folder as it found it.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/file_body.hpp>

#include <string>

namespace wyxproduct {

class download_file {
public:
    download_file() = default;
    // Removes a temporary file that was not committed (the download failed
    // or was torn down); a failure is logged under the module's destructor,
    // which is where this runs.
    ~download_file();
    download_file(const download_file&) = delete;
    download_file& operator=(const download_file&) = delete;

    // Creates a new, empty temporary file in the folder of final_path, with a
    // name of our own (never one the server chose), exclusively, and opens
    // body on it for writing. On failure ec is set and nothing is created;
    // a final name longer than the folder allows fails here with
    // ENAMETOOLONG, before any byte is received.
    void open(boost::beast::http::file_body::value_type& body, const std::string& final_path,
              boost::beast::error_code& ec);
    // Renames the temporary file over the final name (after the body is
    // closed); ec on failure, and the temporary file is still there.
    void commit(boost::beast::error_code& ec);
    // Removes the temporary file, if any; a failure is logged under caller.
    void discard(const char* caller);

    const std::string& temp_path() const { return m_temp_path; }

private:
    std::string m_temp_path;  // empty when there is nothing to commit or remove
    std::string m_final_path;
};

}  // namespace wyxproduct
