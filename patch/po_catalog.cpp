#include "patch/po_catalog.h"

#include <gettext-po.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <type_traits>

#include "platform/file_output.h"

namespace formdig {

namespace {

// libgettextpo reports problems through a handler, which must not return
// on a fatal one: it jumps back to the guarded call (below). The state is
// the calling thread's own, set for one reading or writing and cleared
// however it ends.
// A message that repeats (an invalid byte sequence on every line of a
// catalog in the wrong encoding) is told once, at its first line, with its
// count.
struct Messages {
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::string, std::size_t>> seen;  // message -> first place, count
};

thread_local Messages* errors = nullptr;
// Points into the frame of the guarded call, so that call clears it before returning: a jump into
// a frame that has ended is undefined.
thread_local std::jmp_buf* fatal = nullptr;

class Reporting {
 public:
  Reporting() { errors = &messages_; }
  ~Reporting() {
    errors = nullptr;
    fatal = nullptr;
  }
  Reporting(const Reporting&) = delete;
  Reporting& operator=(const Reporting&) = delete;

  // "line 3: invalid multibyte sequence (and 299 more lines)"; the
  // messages in the order they came, "; " between them.
  std::string Text() const {
    std::string text;
    for (const std::string& message : messages_.order) {
      const auto& [place, count] = messages_.seen.at(message);
      if (!text.empty()) text += "; ";
      text += place + message;
      if (count > 1) text += " (and " + std::to_string(count - 1) + (count == 2 ? " more line)" : " more lines)");
    }
    return text;
  }

 private:
  Messages messages_;
};

std::string Place(const char*, std::size_t line) {
  return line != static_cast<std::size_t>(-1) && line != 0 ? "line " + std::to_string(line) + ": " : "";
}

std::string Trimmed(const char* text) {
  std::string message = text ? text : "unknown error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

void Note(int severity, const std::string& place, const std::string& message) {
  if (severity == PO_SEVERITY_WARNING || !errors) return;
  const auto [it, first] = errors->seen.try_emplace(message, place, 0);
  if (first) errors->order.push_back(message);
  ++it->second.second;
}

// Every object of the handlers is gone before they jump.
void XError(int severity, po_message_t, const char* filename, std::size_t line, std::size_t, int, const char* text) {
  Note(severity, Place(filename, line), Trimmed(text));
  if (severity == PO_SEVERITY_FATAL_ERROR && fatal) std::longjmp(*fatal, 1);
}

// Two places: "line 9: duplicate message definition (line 4: this is the
// location of the first definition)".
void XError2(int severity, po_message_t, const char* filename1, std::size_t line1, std::size_t, int, const char* text1,
             po_message_t, const char* filename2, std::size_t line2, std::size_t, int, const char* text2) {
  Note(severity, Place(filename1, line1), Trimmed(text1) + " (" + Place(filename2, line2) + Trimmed(text2) + ")");
  if (severity == PO_SEVERITY_FATAL_ERROR && fatal) std::longjmp(*fatal, 1);
}

const po_xerror_handler kHandler = {XError, XError2};

// The two calls that report through the handler, each alone in a frame
// where nothing has a destructor, so that a fatal error's jump skips none.
bool GuardedWrite(po_file_t file, const char* path) {
  std::jmp_buf jump;
  fatal = &jump;
  // setjmp returns 0 when called directly and 1 when a handler jumps back, so this branch is the
  // fatal path.
  if (setjmp(jump) != 0) {
    fatal = nullptr;
    return false;
  }
  po_file_write(file, path, &kHandler);
  fatal = nullptr;
  // True means no fatal error; lesser ones show only in the error string.
  return true;
}

po_file_t GuardedRead(const char* path) {
  std::jmp_buf jump;
  fatal = &jump;
  if (setjmp(jump) != 0) {
    fatal = nullptr;
    return nullptr;
  }
  po_file_t file = po_file_read(path, &kHandler);
  fatal = nullptr;
  return file;
}

// unique_ptr does not call this for a null pointer, so a failed GuardedRead needs no special case.
struct PoFileFree {
  void operator()(po_file_t file) const { po_file_free(file); }
};
using PoFile = std::unique_ptr<std::remove_pointer_t<po_file_t>, PoFileFree>;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string HeaderField(const std::string& header, const std::string& field) {
  std::size_t at = 0;
  while (at < header.size()) {
    const std::size_t end = std::min(header.find('\n', at), header.size());
    const std::string line = header.substr(at, end - at);
    // The colon must follow the name directly, so "Language" does not match "Language-Team: x".
    // Case counts, the first match wins, and a line with nothing after the colon is passed over.
    if (line.size() > field.size() + 1 && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      std::string value = line.substr(field.size() + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      return value;
    }
    at = end + 1;
  }
  return "";
}

std::string WritePoFile(const std::string& path, const std::vector<PoEntry>& entries,
                        const std::vector<std::string>& header_fields) {
  std::string error;
  // libgettextpo writes to a path of its own; the result is moved into
  // place whole, as every file formdig writes.
  const auto made = ScratchFile::Make("formdig-po-");
  if (!made) return made.error().text;
  const std::string& scratch = made->path();
  const Reporting reporting;
  const PoFile file(po_file_create());
  po_message_iterator_t it = po_message_iterator(file.get(), nullptr);
  std::string header = "Project-Id-Version: PACKAGE VERSION\nPOT-Creation-Date: \nPO-Revision-Date: \n"
                       "Last-Translator: \nLanguage-Team: \nLanguage: \nMIME-Version: 1.0\n"
                       "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n";
  for (const std::string& field : header_fields) header += field + "\n";
  po_message_t head = po_message_create();
  po_message_set_msgid(head, "");
  po_message_set_msgstr(head, header.c_str());
  po_message_insert(it, head);
  for (const PoEntry& e : entries) {
    po_message_t m = po_message_create();
    po_message_set_msgctxt(m, e.context.c_str());
    po_message_set_msgid(m, e.msgid.c_str());
    po_message_set_msgstr(m, e.msgstr.c_str());
    if (!e.reference.empty()) po_message_add_filepos(m, e.reference.c_str(), static_cast<std::size_t>(-1));
    po_message_insert(it, m);
  }
  po_message_iterator_free(it);
  const bool written = GuardedWrite(file.get(), scratch.c_str());
  error = reporting.Text();
  if (!written && error.empty()) error = "libgettextpo failed";
  if (error.empty()) {
    try {
      ReplaceFileContents(path, ReadAll(scratch));
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  return error;
}

PoCatalog ReadPoFile(const std::string& path) {
  PoCatalog catalog;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(path.c_str(), R_OK) != 0) {
    const int code = errno ? errno : EINVAL;
    const std::string why = std::strerror(code);
    catalog.unreadable = S_ISDIR(info.st_mode) ? Failure{EISDIR, why, FailureKind::Folder} : Failure{code, why};
    return catalog;
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPoFileSize) {
    catalog.too_large = true;
    return catalog;
  }
  const Reporting reporting;
  const PoFile file(GuardedRead(path.c_str()));
  catalog.error = reporting.Text();
  if (!file && catalog.error.empty()) catalog.error = "libgettextpo failed";
  if (file && catalog.error.empty()) {
    if (const char* header = po_file_domain_header(file.get(), nullptr)) catalog.header = header;
    po_message_iterator_t it = po_message_iterator(file.get(), nullptr);
    for (po_message_t m; (m = po_next_message(it)) != nullptr;) {
      if (po_message_is_obsolete(m) || !*po_message_msgid(m)) continue;
      PoEntry e;
      e.context = po_message_msgctxt(m) ? po_message_msgctxt(m) : "";
      e.msgid = po_message_msgid(m);
      e.msgstr = po_message_msgstr(m) ? po_message_msgstr(m) : "";
      e.fuzzy = po_message_is_fuzzy(m);
      if (po_filepos_t pos = po_message_filepos(m, 0)) e.reference = po_filepos_file(pos);
      catalog.entries.push_back(std::move(e));
    }
    po_message_iterator_free(it);
  }
  if (!catalog.error.empty()) catalog.entries.clear();
  return catalog;
}

}  // namespace formdig
