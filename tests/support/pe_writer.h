// Builds small Windows executable images (PE32 or PE32+) holding the
// resources a test asks for. Nothing in them runs; they carry only headers,
// a section table and a resource section.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace formdig::testing {

using ResourceName = std::variant<std::string, std::uint16_t>;  // a name or a number

struct TestResource {
  std::uint16_t type = 10;  // RCDATA
  ResourceName name;
  std::string data;
  std::uint16_t language = 0x0411;
};

// A section of the test's own making, placed before the resources.
struct TestSection {
  std::string name;
  std::string bytes;
  std::uint32_t characteristics = 0x60000020;  // code, executable, readable
};

struct ImageSpec {
  bool pe32_plus = false;
  std::uint32_t time_stamp = 0x5F5E1000;
  std::vector<TestResource> resources;
  // Bytes of an extra section placed before the resources (written as a hole
  // when the file is written sparse).
  std::uint64_t filler_size = 0;
  std::string section_name = ".rsrc";  // of the resource section
  // Sections before the resources, from RVA 0x1000, each at the next page
  // (SectionRva tells where); the preferred load address; the import
  // directory, when a section holds one.
  std::vector<TestSection> sections;
  std::uint64_t image_base = 0x400000;
  std::uint32_t import_rva = 0;
  std::uint32_t import_size = 0;
  std::uint32_t exception_rva = 0;  // Win64's unwind table
  std::uint32_t exception_size = 0;
  std::uint32_t entry_point = 0;
};

// The RVA the writer gives sections[index] of an image whose earlier sections
// have these sizes.
std::uint32_t SectionRva(const std::vector<std::size_t>& earlier_sizes);

struct BuiltImage {
  std::string bytes;
  std::uint32_t pe_offset = 0;         // of "PE\0\0"
  std::uint32_t section_table = 0;     // file offset of the section table
  std::uint32_t resource_offset = 0;   // file offset of the resource section
  std::uint32_t resource_rva = 0;
  std::vector<std::uint32_t> data_entry_offsets;  // file offsets of the data entries, resource order
};

BuiltImage BuildImage(const ImageSpec& layout);

// Writes the image; with filler_size the filler stays a hole in the file.
void WriteImage(const std::string& path, const ImageSpec& layout);

void WriteBytes(const std::string& path, const std::string& bytes);

// The resources' section for the RVA given, laid out by the program's own
// resource tree writer, a leaf each (code page 1252); entries, when given,
// receives the offset of each one's data entry, in the order given.
std::string BuildResourceSection(const std::vector<TestResource>& resources, std::uint32_t rva,
                                 std::vector<std::uint32_t>* entries = nullptr);

// A 40-byte section header.
std::string SectionEntry(const char* name, std::uint32_t vsize, std::uint32_t rva, std::uint32_t raw,
                         std::uint32_t offset, std::uint32_t flags);

// An icon of each size given (32-bit pixels, as Windows stores them: a
// DIB of twice the height, colours then mask) as RT_ICON 1, 2, ... and a
// group icon of that name naming them.
std::vector<TestResource> IconResources(const std::string& group_name, const std::vector<int>& sizes);

// A form resource: "TPF0" and an object with no properties or children.
std::string MinimalForm(const std::string& class_name, const std::string& name);

}  // namespace formdig::testing
