// The headers of a PE file, each declared once as it lies in the file:
// structures of little-endian fields with no padding, so that a bounds-
// checked reader copies one out whole (ByteReader::View) and a writer puts
// one back (PutView). Offsets of single fields, where a file is patched in
// place, come from offsetof on these structures rather than from numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/byte_reader.h"

namespace formdig {

// An integer stored little-endian at any alignment.
template <class T>
struct Little {
  std::uint8_t bytes[sizeof(T)];

  operator T() const {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    return value;
  }
  Little& operator=(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
  }
};
using le16 = Little<std::uint16_t>;
using le32 = Little<std::uint32_t>;
using le64 = Little<std::uint64_t>;

constexpr std::uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint16_t kMachineI386 = 0x14C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kImageFileDll = 0x2000;

// The data directories by index.
enum DataDirectoryIndex : std::uint32_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kResourceDirectory = 2,
  kExceptionDirectory = 3,
  kCertificateDirectory = 4,
  kRelocationDirectory = 5,
  kDebugDirectory = 6,
  kBoundImportDirectory = 11,
};

// Section flags.
constexpr std::uint32_t kSectionContainsCode = 0x00000020;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionInitialisedReadable = 0x40000040;

// The MS-DOS header: only its magic and the offset of the PE signature matter.
struct DosHeader {
  le16 magic;
  std::uint8_t unused[58];
  le32 pe_offset;  // e_lfanew
};

// The COFF file header, after the PE signature.
struct CoffFileHeader {
  le16 machine;
  le16 number_of_sections;
  le32 time_date_stamp;
  le32 pointer_to_symbol_table;
  le32 number_of_symbols;
  le16 size_of_optional_header;
  le16 characteristics;
};

// The optional header's fixed fields of a PE32 image; the data directories
// follow them.
struct Pe32Header {
  le16 magic;
  std::uint8_t major_linker_version;
  std::uint8_t minor_linker_version;
  le32 size_of_code;
  le32 size_of_initialized_data;
  le32 size_of_uninitialized_data;
  le32 address_of_entry_point;
  le32 base_of_code;
  le32 base_of_data;
  le32 image_base;
  le32 section_alignment;
  le32 file_alignment;
  le16 major_operating_system_version;
  le16 minor_operating_system_version;
  le16 major_image_version;
  le16 minor_image_version;
  le16 major_subsystem_version;
  le16 minor_subsystem_version;
  le32 win32_version_value;
  le32 size_of_image;
  le32 size_of_headers;
  le32 checksum;
  le16 subsystem;
  le16 dll_characteristics;
  le32 size_of_stack_reserve;
  le32 size_of_stack_commit;
  le32 size_of_heap_reserve;
  le32 size_of_heap_commit;
  le32 loader_flags;
  le32 number_of_rva_and_sizes;
};

// The same of a PE32+ image: no base_of_data, 64-bit base and stack sizes.
struct Pe32PlusHeader {
  le16 magic;
  std::uint8_t major_linker_version;
  std::uint8_t minor_linker_version;
  le32 size_of_code;
  le32 size_of_initialized_data;
  le32 size_of_uninitialized_data;
  le32 address_of_entry_point;
  le32 base_of_code;
  le64 image_base;
  le32 section_alignment;
  le32 file_alignment;
  le16 major_operating_system_version;
  le16 minor_operating_system_version;
  le16 major_image_version;
  le16 minor_image_version;
  le16 major_subsystem_version;
  le16 minor_subsystem_version;
  le32 win32_version_value;
  le32 size_of_image;
  le32 size_of_headers;
  le32 checksum;
  le16 subsystem;
  le16 dll_characteristics;
  le64 size_of_stack_reserve;
  le64 size_of_stack_commit;
  le64 size_of_heap_reserve;
  le64 size_of_heap_commit;
  le32 loader_flags;
  le32 number_of_rva_and_sizes;
};

struct DataDirectoryEntry {
  le32 rva;
  le32 size;
};

// One entry of the section table.
struct CoffSection {
  char name[8];  // padded with NULs; all eight used for a long name
  le32 virtual_size;
  le32 virtual_address;
  le32 size_of_raw_data;
  le32 pointer_to_raw_data;
  le32 pointer_to_relocations;
  le32 pointer_to_linenumbers;
  le16 number_of_relocations;
  le16 number_of_linenumbers;
  le32 characteristics;

  std::string Name() const { return std::string(name, strnlen(name, sizeof name)); }
};

// The resource directory's three kinds of record.
struct ResourceDirectoryTable {
  le32 characteristics;
  le32 time_date_stamp;
  le16 major_version;
  le16 minor_version;
  le16 number_of_name_entries;
  le16 number_of_id_entries;
};
struct ResourceDirectoryEntry {
  le32 name;    // high bit: offset of a length-prefixed UTF-16 name; else an id
  le32 offset;  // high bit: offset of a subdirectory; else of a data entry
};
struct ResourceDataEntry {
  le32 data_rva;
  le32 data_size;
  le32 code_page;
  le32 reserved;
};
constexpr std::uint32_t kResourceHighBit = 0x80000000u;

// The debug directory's entries, and the CodeView record a PDB is named by.
struct DebugDirectoryEntry {
  le32 characteristics;
  le32 time_date_stamp;
  le16 major_version;
  le16 minor_version;
  le32 type;
  le32 size_of_data;
  le32 address_of_raw_data;
  le32 pointer_to_raw_data;
};

// The import directory's entries.
struct ImportDirectoryEntry {
  le32 import_lookup_table_rva;
  le32 time_date_stamp;
  le32 forwarder_chain;
  le32 name_rva;
  le32 import_address_table_rva;
};

static_assert(sizeof(DosHeader) == 64 && sizeof(CoffFileHeader) == 20 && sizeof(Pe32Header) == 96 &&
              sizeof(Pe32PlusHeader) == 112 && sizeof(DataDirectoryEntry) == 8 && sizeof(CoffSection) == 40 &&
              sizeof(ResourceDirectoryTable) == 16 && sizeof(ResourceDirectoryEntry) == 8 &&
              sizeof(ResourceDataEntry) == 16 && sizeof(DebugDirectoryEntry) == 28 &&
              sizeof(ImportDirectoryEntry) == 20);

// Where a file's headers stand, each checked to lie inside it, and the
// fields read from them whichever the optional header's kind.
struct PeHeaderLayout {
  std::uint64_t pe = 0;           // the signature
  std::uint64_t coff = 0;         // the file header
  std::uint64_t optional = 0;     // the optional header
  std::uint64_t directories = 0;  // the data directories
  std::uint64_t table = 0;        // the section table
  std::uint32_t directory_count = 0;  // those that fit the optional header
  CoffFileHeader file{};
  bool is64 = false;
  std::uint32_t entry_point = 0;
  std::uint64_t image_base = 0;
  std::uint32_t section_alignment = 0, file_alignment = 0;
  std::uint32_t size_of_image = 0, size_of_headers = 0;

  std::uint64_t Section(std::uint32_t i) const { return table + sizeof(CoffSection) * std::uint64_t{i}; }
  std::uint64_t Directory(std::uint32_t i) const { return directories + sizeof(DataDirectoryEntry) * std::uint64_t{i}; }
  // Offsets of optional-header fields both kinds share at the same place.
  std::uint64_t SizeOfInitializedData() const { return optional + offsetof(Pe32Header, size_of_initialized_data); }
  std::uint64_t SizeOfImage() const { return optional + offsetof(Pe32Header, size_of_image); }
  std::uint64_t SizeOfHeaders() const { return optional + offsetof(Pe32Header, size_of_headers); }
  std::uint64_t CheckSum() const { return optional + offsetof(Pe32Header, checksum); }
};
static_assert(offsetof(Pe32Header, size_of_image) == offsetof(Pe32PlusHeader, size_of_image) &&
              offsetof(Pe32Header, checksum) == offsetof(Pe32PlusHeader, checksum));

// The headers of the PE file at the start of bytes (or of a header copy at
// some offset: headers_at); nullopt when any of them is missing or cut
// short, or the optional header is neither PE32 nor PE32+. The section
// table is checked to lie inside the bytes too.
std::optional<PeHeaderLayout> ReadPeHeaders(const ByteReader& bytes, std::uint64_t pe_at);
inline std::optional<PeHeaderLayout> ReadPeHeaders(const ByteReader& bytes) {
  const auto dos = bytes.View<DosHeader>(0);
  if (!dos || dos->magic != kDosMagic) return std::nullopt;
  return ReadPeHeaders(bytes, dos->pe_offset);
}

}  // namespace formdig
