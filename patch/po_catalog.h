// gettext PO files, read and written through libgettextpo: the template of
// a program's texts, and a translator's catalog of them.
#pragma once

#include <string>
#include <vector>

#include "platform/expected.h"

namespace formdig {

struct PoEntry {
  std::string context;  // "TFORM1|Form1.Button1.Caption"
  std::string msgid;
  std::string msgstr;
  std::string reference;  // the form: "TFORM1"
  bool fuzzy = false;
};

struct PoCatalog {
  std::vector<PoEntry> entries;  // the header entry left out
  std::string header;            // the header's text, "Field: value" lines
  std::string error;             // libgettextpo's own words on why it could not be read; entries are then empty
  Failure unreadable;            // the file itself could not be read: why (else code 0)
  bool too_large = false;        // larger than kMaxPoFileSize: not read
};

// The catalog's header fields, each "Name: value", after the usual ones.
// Returns the error text, empty on success; writes through a temporary file.
std::string WritePoFile(const std::string& path, const std::vector<PoEntry>& entries,
                        const std::vector<std::string>& header_fields);

// PO files larger than this are refused unread.
constexpr std::size_t kMaxPoFileSize = 64u << 20;

PoCatalog ReadPoFile(const std::string& path);

// A field of a PO header ("X-Formdig-Codepage"); empty when missing.
std::string HeaderField(const std::string& header, const std::string& field);

}  // namespace formdig
