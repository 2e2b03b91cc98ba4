/*
 * Finds, reads and checks a version record kept in its own ELF section of a binary.
 * version_info_size and version_info_read each open the file and call locate, which hands the
 * descriptor to elf_file. Its find_version_section checks the ELF header, applies extended section
 * numbering and loads the section name table. It then scans the section headers for the wanted
 * name, and every offset is tested against the file size before it is read. version_info_read
 * copies the section bytes with the same exact-read loop, and version_info_query decodes the first
 * bytes into a version_record in host byte order. Each failure answers 0 or false with the
 * thread's last error set.
 */
#include "platform/version/version_info.h"

#include "platform/os/last_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// ELF section type of a section that takes no space in the file, so a version section of this type
// has nothing to read.
const std::uint32_t k_sht_nobits = 8;
// ELF marker meaning the section-name index does not fit in the header and is kept in the link
// field of section 0.
const std::uint16_t k_shn_xindex = 0xFFFF;
// No real section name table comes near this; a larger one is a broken file.
const std::uint64_t k_max_name_table = 16u << 20;

// Closes the descriptor on every path.
class file_descriptor {
public:
    // Takes ownership of fd; a negative value from a failed open is kept so locate can report it,
    // and the destructor then skips close.
    explicit file_descriptor(int fd) : m_fd(fd) {}
    ~file_descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted so that only one object closes the descriptor.
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Byte range of the found section within the file, filled only when the search succeeds.
struct section_location {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Reads the section headers of one ELF file (32 or 64 bit, either byte
// order) with every offset checked against the file's size.
class elf_file {
public:
    // Borrows fd without owning it; the header fields below are filled by read_header, which
    // find_version_section calls before any section header is read.
    explicit elf_file(int fd) : m_fd(fd) {}

    // Finds the version section; false with the last error set.
    bool find_version_section(section_location& out)
    {
        struct stat info;
        // Directories get EISDIR; FIFOs, devices and other non-regular files count as not ELF, so
        // st_size is a real file length below.
        if (::fstat(m_fd, &info) != 0) {
            record_errno();
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            set_last_error(EISDIR);
            return false;
        }
        if (!S_ISREG(info.st_mode))
            return not_elf();
        // Every later bounds check in within_file compares against this size.
        m_file_size = static_cast<std::uint64_t>(info.st_size);
        if (!read_header())
            return false;

        // Example: a file with 70000 sections stores a count of 0 in its header and the real count
        // in section 0's size field, so count becomes 70000 here.
        std::uint64_t count = m_section_count;
        std::uint64_t names_index = m_names_index;
        if (count == 0 || names_index == k_shn_xindex) {
            // Extended numbering keeps the real values in section 0.
            section_header first;
            if (m_section_offset == 0 || !read_section_header(0, first))
                return not_elf();
            if (count == 0)
                count = first.size;
            if (names_index == k_shn_xindex)
                names_index = first.link;
        }
        // Requiring count <= file_size / entry_size rejects tables that could not fit in the file
        // and keeps count * m_entry_size from overflowing; names_index must name one of those
        // entries.
        if (count == 0 || names_index >= count || count > m_file_size / m_entry_size ||
            !within_file(m_section_offset, count * m_entry_size))
            return not_elf();

        section_header names;
        // The name table is capped before the vector is allocated, so a corrupt size cannot ask
        // for a huge buffer; a bad_alloc that still escapes is caught by the public functions.
        if (!read_section_header(names_index, names) || names.size > k_max_name_table ||
            !within_file(names.offset, names.size))
            return not_elf();
        std::vector<char> table(static_cast<std::size_t>(names.size));
        if (!read_at(names.offset, table.data(), table.size()))
            return false;

        // sizeof wanted includes the terminating NUL, so a match needs the full name followed by
        // NUL, and a longer name that shares the prefix does not match.
        static const char wanted[] = VARNEX_VERSION_SECTION;
        for (std::uint64_t i = 0; i < count; ++i) {
            section_header header;
            if (!read_section_header(i, header))
                return false;
            // Example: with a 20-byte table and header.name 8, only 12 bytes remain, fewer than
            // the 16 bytes of the wanted name and its NUL, so the section is skipped instead of
            // comparing past the table.
            if (header.name >= table.size() ||
                table.size() - header.name < sizeof wanted ||
                std::memcmp(&table[header.name], wanted, sizeof wanted) != 0)
                continue;
            // The first section with the wanted name decides: if it holds no file bytes, the scan
            // stops and ENODATA is reported.
            if (header.type == k_sht_nobits || header.size == 0)
                break;
            if (!within_file(header.offset, header.size))
                return not_elf();
            out.offset = header.offset;
            out.size = header.size;
            return true;
        }
        set_last_error(ENODATA, "the file has no version record");
        return false;
    }

    // Reads exactly size bytes at offset; a short file is not an ELF file.
    bool read_at(std::uint64_t offset, void* buffer, std::size_t size)
    {
        char* to = static_cast<char*>(buffer);
        // pread leaves the file position alone; the loop continues after partial reads and retries
        // after EINTR.
        while (size > 0) {
            const ssize_t got = ::pread(m_fd, to, size, static_cast<off_t>(offset));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                record_errno();
                return false;
            }
            // End of file before size bytes means the file is shorter than its own headers claim.
            if (got == 0)
                return not_elf();
            to += got;
            size -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    // The fields of one section header that the search uses, widened to 64 bits so that both ELF
    // classes share one form.
    struct section_header {
        std::uint32_t name = 0;
        std::uint32_t type = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t link = 0;
    };

    // Always answers false, so callers can write return not_elf().
    bool not_elf()
    {
        set_last_error(ENOEXEC, "the file is not a complete ELF file");
        return false;
    }

    bool within_file(std::uint64_t offset, std::uint64_t size) const
    {
        // offset is checked first and offset + size is never computed, so the sum cannot wrap;
        // e.g. with file size 100, offset 90 and size 20, the check fails because 20 > 10.
        return offset <= m_file_size && size <= m_file_size - offset;
    }

    // Reads an unsigned integer of width bytes in the file's byte order; e.g. the bytes 01 02 with
    // width 2 give 0x0102 for big endian and 0x0201 for little endian.
    std::uint64_t get(const unsigned char* bytes, int width) const
    {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            const int at = m_big_endian ? i : width - 1 - i;
            value = (value << 8) | bytes[at];
        }
        return value;
    }

    bool read_header()
    {
        unsigned char header[64];
        // 52 and 64 are the sizes of the 32- and 64-bit ELF headers; a file of 52 to 63 bytes is
        // read as 52 and is rejected below if it claims to be 64-bit.
        if (m_file_size < 52 || !read_at(0, header, m_file_size < 64 ? 52 : 64))
            return not_elf();
        if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
            return not_elf();
        // Byte 4 is the class (1 for 32-bit, 2 for 64-bit), byte 5 the data encoding (1 little
        // endian, 2 big endian) and byte 6 the ELF version, which must be 1.
        if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2) ||
            header[6] != 1)
            return not_elf();
        m_is64 = header[4] == 2;
        m_big_endian = header[5] == 2;
        if (m_is64 && m_file_size < 64)
            return not_elf();
        // The offsets of the section table's position, entry size, entry count and name-table
        // index differ between the two header classes.
        if (m_is64) {
            m_section_offset = get(header + 0x28, 8);
            m_entry_size = get(header + 0x3A, 2);
            m_section_count = get(header + 0x3C, 2);
            m_names_index = get(header + 0x3E, 2);
        } else {
            m_section_offset = get(header + 0x20, 4);
            m_entry_size = get(header + 0x2E, 2);
            m_section_count = get(header + 0x30, 2);
            m_names_index = get(header + 0x32, 2);
        }
        const std::uint64_t needed = m_is64 ? 64 : 40;
        // An entry smaller than a section header of this class could not be decoded; larger
        // entries are accepted and stepped over by m_entry_size.
        if (m_section_offset == 0 || m_entry_size < needed)
            return not_elf();
        return true;
    }

    bool read_section_header(std::uint64_t index, section_header& out)
    {
        unsigned char raw[64];
        const std::uint64_t at = m_section_offset + index * m_entry_size;
        const std::size_t length = m_is64 ? 64 : 40;
        // Only the first length bytes of each entry are decoded, and an entry that runs past the
        // end of the file is rejected.
        if (!within_file(at, length) || !read_at(at, raw, length))
            return not_elf();
        out.name = static_cast<std::uint32_t>(get(raw, 4));
        out.type = static_cast<std::uint32_t>(get(raw + 4, 4));
        // In 64-bit files the fields before offset and size are wider, so offset, size and link
        // sit further into the entry.
        if (m_is64) {
            out.offset = get(raw + 24, 8);
            out.size = get(raw + 32, 8);
            out.link = static_cast<std::uint32_t>(get(raw + 40, 4));
        } else {
            out.offset = get(raw + 16, 4);
            out.size = get(raw + 20, 4);
            out.link = static_cast<std::uint32_t>(get(raw + 24, 4));
        }
        return true;
    }

    int m_fd;
    std::uint64_t m_file_size = 0;
    bool m_is64 = false;
    bool m_big_endian = false;
    std::uint64_t m_section_offset = 0;
    std::uint64_t m_entry_size = 0;
    std::uint64_t m_section_count = 0;
    std::uint64_t m_names_index = 0;
};

// Opened without blocking, so that a FIFO cannot hang the reader; only
// regular files are read.
int open_for_reading(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// fd was just opened: a failed open still holds its errno.
bool locate(file_descriptor& fd, section_location& out)
{
    // A negative descriptor means the open failed, and its errno is recorded before any other call
    // can change it.
    if (fd.get() < 0) {
        record_errno();
        return false;
    }
    return elf_file(fd.get()).find_version_section(out);
}

// Reverses the four bytes of value; used to recognise and convert records written in the other
// byte order.
std::uint32_t swap_bytes(std::uint32_t value)
{
    return __builtin_bswap32(value);
}

}  // namespace

std::size_t version_info_size(const std::string& path)
{
    // The descriptor is closed when fd leaves scope, on every return path.
    file_descriptor fd(open_for_reading(path));
    section_location section;
    // Allocating the name table can throw bad_alloc, which becomes ENOMEM.
    try {
        if (!locate(fd, section))
            return 0;
    } catch (const std::bad_alloc&) {
        set_last_error(ENOMEM);
        return 0;
    }
    // A 64-bit section size that does not fit in size_t is reported as EFBIG instead of being cut
    // down.
    if (section.size != static_cast<std::size_t>(section.size)) {
        set_last_error(EFBIG);
        return 0;
    }
    return static_cast<std::size_t>(section.size);
}

bool version_info_read(const std::string& path, void* buffer, std::size_t size)
{
    if (buffer == nullptr) {
        set_last_error(EINVAL);
        return false;
    }
    // The file is opened and searched again rather than reusing the result of version_info_size,
    // so the two calls may see different contents.
    file_descriptor fd(open_for_reading(path));
    section_location section;
    try {
        if (!locate(fd, section))
            return false;
    } catch (const std::bad_alloc&) {
        set_last_error(ENOMEM);
        return false;
    }
    // The file may have changed since its size was asked.
    if (section.size > size) {
        set_last_error(ERANGE, "the version record grew since its size was read");
        return false;
    }
    // This elf_file is used only for its exact-read loop, which needs none of the header state.
    return elf_file(fd.get()).read_at(section.offset, buffer, static_cast<std::size_t>(section.size));
}

bool version_info_query(const void* buffer, std::size_t size, version_record& out)
{
    // Only the first sizeof(version_record) bytes are decoded; any bytes after the record are
    // ignored.
    if (buffer == nullptr || size < sizeof(version_record)) {
        set_last_error(EINVAL, "the version record is missing or cut short");
        return false;
    }
    version_record record;
    std::memcpy(&record, buffer, sizeof record);
    // A signature equal to the byte-swapped constant means the record was written in the other
    // byte order, so every word is swapped; a record already in host order skips this step.
    if (record.signature == swap_bytes(k_version_signature)) {
        record.signature = swap_bytes(record.signature);
        record.file_version_ms = swap_bytes(record.file_version_ms);
        record.file_version_ls = swap_bytes(record.file_version_ls);
        record.product_version_ms = swap_bytes(record.product_version_ms);
        record.product_version_ls = swap_bytes(record.product_version_ls);
    }
    // Anything else, including a swapped record whose signature still does not match, fails here.
    if (record.signature != k_version_signature) {
        set_last_error(EINVAL, "the version record has a wrong signature");
        return false;
    }
    out = record;
    return true;
}

}  // namespace platform
