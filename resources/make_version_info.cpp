// Writes formdig's own version record, which the build adds to the program
// file as its ".version_info" section.
//
//   make_version_info OUTPUT_FILE
#include <fstream>
#include <iostream>

#include "image/version_info_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_version_info OUTPUT_FILE\n";
    return 2;
  }
  formdig::VersionRecordSpec layout;
  layout.file_version = {FORMDIG_VERSION_PARTS};
  layout.product_version = {FORMDIG_VERSION_PARTS};
  // The language is in the low half and the code page in the high half: 932 is 0x03A4, so the
  // value is 0x03A40411. The table key below spells the same pair with the language first.
  layout.translations = {0x0411 | (932u << 16)};  // Japanese, code page 932
  layout.tables = {{"041103A4",
                  {{"CompanyName", ""},
                   {"FileDescription", "Delphi 製の実行ファイル専用 フォームファイル救出ツール"},
                   {"FileVersion", FORMDIG_VERSION},
                   {"InternalName", ""},
                   {"LegalCopyright", ""},
                   {"LegalTrademarks", ""},
                   {"OriginalFilename", ""},
                   {"ProductName", ""},
                   {"ProductVersion", "1.0.0.0"},
                   {"Comments", ""}}}};
  // Binary mode keeps the record's bytes unchanged on platforms that translate line ends.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  const std::string record = formdig::BuildVersionRecord(layout);
  out.write(record.data(), static_cast<std::streamsize>(record.size()));
  // A failed open also shows here, because writing to an unopened stream leaves it failed.
  return out ? 0 : 1;
}
