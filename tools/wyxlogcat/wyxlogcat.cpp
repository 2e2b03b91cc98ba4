// wyxlogcat FILE...: prints log files, scrambled or text, as text lines.
//
// Exit status: 0 when every file was read whole, 1 when a file holds a
// damaged record (reported with its offset on stderr), 2 on usage or read
// errors.
#include "log/log_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool read_whole_file(const char* path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int print_log(const char* path) {
    std::string contents;
    if (!read_whole_file(path, contents)) {
        std::fprintf(stderr, "wyxlogcat: cannot read '%s': %s\n", path, std::strerror(errno));
        return 2;
    }
    if (!wyxcppbase::is_scrambled_log(contents)) {
        std::fwrite(contents.data(), 1, contents.size(), stdout);
        return 0;
    }
    wyxcppbase::log_records records = wyxcppbase::decode_log_records(contents);
    for (const std::string& line : records.lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    if (records.damaged) {
        std::fflush(stdout);
        std::fprintf(stderr, "wyxlogcat: '%s': damaged record at offset %zu\n", path,
                     records.damaged_offset);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wyxlogcat FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int file_status = print_log(argv[i]);
        if (file_status > status)
            status = file_status;
    }
    return status;
}
