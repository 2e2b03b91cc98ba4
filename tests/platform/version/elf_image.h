// Internal test helper of the foundation tests: builds small ELF files in
// memory (32 or 64 bit, either byte order) with the sections a test names,
// to feed the version reader good and broken files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace elf_image {

struct section {
    std::string name;
    std::uint32_t type = 1;  // SHT_PROGBITS; 8 is SHT_NOBITS
    std::string bytes;
};

struct layout {
    bool is64 = true;
    bool big_endian = false;
    // Section count and name-table index kept in section 0, as files with
    // very many sections do.
    bool extended_numbering = false;
    std::vector<section> sections;
};

inline void put(std::string& out, std::size_t at, std::uint64_t value, int width, bool big)
{
    for (int i = 0; i < width; ++i) {
        const int shift = 8 * (big ? width - 1 - i : i);
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
}

// The version record as a stamped binary carries it.
inline std::string record(std::uint32_t signature, std::uint32_t file_ms, std::uint32_t file_ls,
                          std::uint32_t product_ms, std::uint32_t product_ls, bool big = false)
{
    std::string out(20, '\0');
    const std::uint32_t words[] = {signature, file_ms, file_ls, product_ms, product_ls};
    for (std::size_t i = 0; i < 5; ++i)
        put(out, 4 * i, words[i], 4, big);
    return out;
}

inline std::string build(const layout& l)
{
    const bool big = l.big_endian;
    const std::size_t header_size = l.is64 ? 64 : 52;
    const std::size_t entry_size = l.is64 ? 64 : 40;

    // Section 0 is the null section, the name table comes last.
    std::string names(1, '\0');
    std::vector<std::size_t> name_at;
    for (const section& s : l.sections) {
        name_at.push_back(names.size());
        names += s.name;
        names += '\0';
    }
    const std::size_t names_name = names.size();
    names += ".shstrtab";
    names += '\0';

    std::string image(header_size, '\0');
    std::vector<std::size_t> data_at;
    for (const section& s : l.sections) {
        data_at.push_back(image.size());
        if (s.type != 8)
            image += s.bytes;
    }
    const std::size_t names_at = image.size();
    image += names;
    while (image.size() % 8 != 0)
        image += '\0';

    const std::size_t count = l.sections.size() + 2;
    const std::size_t names_index = count - 1;
    const std::size_t table_at = image.size();
    image.append(count * entry_size, '\0');

    auto header = [&](std::size_t index, std::uint32_t name, std::uint32_t type,
                      std::uint64_t offset, std::uint64_t size, std::uint32_t link) {
        const std::size_t at = table_at + index * entry_size;
        put(image, at, name, 4, big);
        put(image, at + 4, type, 4, big);
        if (l.is64) {
            put(image, at + 24, offset, 8, big);
            put(image, at + 32, size, 8, big);
            put(image, at + 40, link, 4, big);
        } else {
            put(image, at + 16, offset, 4, big);
            put(image, at + 20, size, 4, big);
            put(image, at + 24, link, 4, big);
        }
    };
    if (l.extended_numbering)
        header(0, 0, 0, 0, count, static_cast<std::uint32_t>(names_index));
    for (std::size_t i = 0; i < l.sections.size(); ++i)
        header(i + 1, static_cast<std::uint32_t>(name_at[i]), l.sections[i].type, data_at[i],
               l.sections[i].bytes.size(), 0);
    header(names_index, static_cast<std::uint32_t>(names_name), 3, names_at, names.size(), 0);

    image[0] = 0x7F;
    image[1] = 'E';
    image[2] = 'L';
    image[3] = 'F';
    image[4] = l.is64 ? 2 : 1;
    image[5] = big ? 2 : 1;
    image[6] = 1;
    put(image, 16, 2, 2, big);  // ET_EXEC
    if (l.is64) {
        put(image, 0x28, table_at, 8, big);
        put(image, 0x3A, entry_size, 2, big);
        put(image, 0x3C, l.extended_numbering ? 0 : count, 2, big);
        put(image, 0x3E, l.extended_numbering ? 0xFFFF : names_index, 2, big);
    } else {
        put(image, 0x20, table_at, 4, big);
        put(image, 0x2E, entry_size, 2, big);
        put(image, 0x30, l.extended_numbering ? 0 : count, 2, big);
        put(image, 0x32, l.extended_numbering ? 0xFFFF : names_index, 2, big);
    }
    return image;
}

// Offset of the section header table in an image made by build.
inline std::uint64_t section_table_offset(const std::string& image, bool is64, bool big)
{
    std::uint64_t value = 0;
    const std::size_t at = is64 ? 0x28 : 0x20;
    const int width = is64 ? 8 : 4;
    for (int i = 0; i < width; ++i) {
        const int index = big ? i : width - 1 - i;
        value = (value << 8) | static_cast<unsigned char>(image[at + static_cast<std::size_t>(index)]);
    }
    return value;
}

}  // namespace elf_image
