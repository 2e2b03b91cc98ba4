#include "log/log_record.h"

#include "log/log_key.h"

namespace wyxcppbase {

void apply_log_key(const unsigned char* in, std::size_t size, unsigned char* out) {
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(in[i] ^ k_log_key[i % k_log_key_size]);
}

void append_log_record(const std::string& line, std::string& out) {
    const std::uint32_t length = static_cast<std::uint32_t>(line.size());
    const char length_bytes[4] = {
        static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
        static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff)};
    out.append(length_bytes, 4);
    const std::size_t start = out.size();
    out.resize(start + line.size());
    apply_log_key(reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                  reinterpret_cast<unsigned char*>(&out[start]));
}

log_records decode_log_records(const std::string& contents) {
    log_records result;
    const auto* bytes = reinterpret_cast<const unsigned char*>(contents.data());
    std::size_t offset = 0;
    while (offset < contents.size()) {
        if (contents.size() - offset < 4) {
            result.damaged = true;
            result.damaged_offset = offset;
            break;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(bytes[offset]) |
                                     static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
        if (length >= k_log_record_max_line || length > contents.size() - offset - 4) {
            result.damaged = true;
            result.damaged_offset = offset;
            break;
        }
        std::string line(length, '\0');
        apply_log_key(bytes + offset + 4, length, reinterpret_cast<unsigned char*>(&line[0]));
        result.lines.push_back(std::move(line));
        offset += 4 + length;
    }
    return result;
}

bool is_scrambled_log(const std::string& contents) {
    return contents.size() >= 4 && contents[2] == '\0' && contents[3] == '\0';
}

}  // namespace wyxcppbase
