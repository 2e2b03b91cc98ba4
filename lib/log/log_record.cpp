/*
 * Frames log lines as records: a 4-byte little-endian length followed by the line XORed with the
 * repeating log key. append_log_record writes a record, and decode_log_records reads records back
 * until the data ends or a record is damaged. XOR with the same key is its own inverse, so
 * apply_log_key both scrambles and unscrambles. is_scrambled_log tells framed files from plain
 * text by the first length prefix.
 */
#include "log/log_record.h"

#include "log/log_key.h"

#include <algorithm>

namespace wyxcppbase {

namespace {

// The key repeated over a whole line's length, so that scrambling is a plain
// byte-wise XOR the compiler can vectorise.
struct repeated_key {
    // A whole multiple of the key size, so a chunk boundary always falls at key index 0.
    static constexpr std::size_t size = k_log_key_size * 137;  // 2055 >= 2048
    unsigned char bytes[size];
    constexpr repeated_key() : bytes() {
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = k_log_key[i % k_log_key_size];
    }
};

// Built at compile time by the constexpr constructor.
constexpr repeated_key k_repeated_key;

}  // namespace

void apply_log_key(const unsigned char* in, std::size_t size, unsigned char* out) {
    // Chunks are whole multiples of the key, so the index restarts in step.
    for (std::size_t done = 0; done < size;) {
        // 5000 bytes run as chunks of 2055, 2055 and 890. Each chunk starts at a multiple of the
        // key size, so indexing with i keeps the key phase.
        const std::size_t chunk = std::min(size - done, repeated_key::size);
        for (std::size_t i = 0; i < chunk; ++i)
            out[done + i] = static_cast<unsigned char>(in[done + i] ^ k_repeated_key.bytes[i]);
        done += chunk;
    }
}

void append_log_record(const std::string& line, std::string& out) {
    // Lines of 4 GiB or more would wrap here; the decoder rejects any length at or above
    // k_log_record_max_line.
    const std::uint32_t length = static_cast<std::uint32_t>(line.size());
    // Little-endian: a 300-byte line gives 2C 01 00 00.
    const char length_bytes[4] = {
        static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
        static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff)};
    out.append(length_bytes, 4);
    const std::size_t start = out.size();
    // Resized first so the XOR writes straight into out.
    out.resize(start + line.size());
    apply_log_key(reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                  reinterpret_cast<unsigned char*>(&out[start]));
}

log_records decode_log_records(const std::string& contents) {
    log_records result;
    const auto* bytes = reinterpret_cast<const unsigned char*>(contents.data());
    std::size_t offset = 0;
    while (offset < contents.size()) {
        // Fewer than 4 bytes left means a cut-off prefix. damaged_offset marks where the bad
        // record starts, and the lines before it are kept.
        if (contents.size() - offset < 4) {
            result.damaged = true;
            result.damaged_offset = offset;
            break;
        }
        const std::uint32_t length = static_cast<std::uint32_t>(bytes[offset]) |
                                     static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
        // The check is written as a subtraction so it cannot overflow when adding length to
        // offset.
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
    // True when the first prefix's upper two bytes are zero, as for any first record under 65536
    // bytes.
    return contents.size() >= 4 && contents[2] == '\0' && contents[3] == '\0';
}

}  // namespace wyxcppbase
