// Builds the demo executable: a few forms written as text, packed to binary
// streams and placed in an image's RCDATA resources with some other data,
// one of them damaged on purpose.
//
//   make_demo SOURCE_FOLDER OUTPUT_FILE
#include <iconv.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "form/text_to_form.h"
#include "tests/support/pe_writer.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The form texts are kept in UTF-8; the forms of a Japanese program hold
// their captions in Shift_JIS.
std::string ToShiftJis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("text not convertible to CP932");
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_demo SOURCE_FOLDER OUTPUT_FILE\n";
    return 2;
  }
  const std::string source = argv[1];
  try {
    using formdig::testing::TestResource;
    const std::string main_form = formdig::ObjectTextToBinary(ToShiftJis(ReadText(source + "/TMAINFORM.txt")), {932});
    const std::string base = formdig::ObjectTextToBinary(ToShiftJis(ReadText(source + "/TBASEFORM.txt")), {932});
    const std::string derived = formdig::ObjectTextToBinary(ToShiftJis(ReadText(source + "/TDERIVEDFORM.txt")), {932});
    formdig::testing::ImageSpec layout;
    layout.time_stamp = 0x2A425E19;  // as the old linkers wrote it: classic float text
    layout.resources = {
        TestResource{10, std::string("DVCLAL"), std::string("\xA2\x8C\xDF\x98\x7B\x3C\x3A\x79\x26\x71\x3F\x79\x09\x0D\x1C\x2F", 16)},
        TestResource{10, std::string("TMAINFORM"), main_form},
        TestResource{10, std::string("TBASEFORM"), base},
        TestResource{10, std::string("TDERIVEDFORM"), derived},
        // Cut in the middle of its ListView's columns.
        TestResource{10, std::string("TDAMAGEDFORM"), main_form.substr(0, main_form.size() / 3)},
        TestResource{10, std::string("PACKAGEINFO"), std::string("\x00\x00\x00\x00\x02\x00\x00\x00", 8)},
    };
    formdig::testing::WriteImage(argv[2], layout);
  } catch (const std::exception& e) {
    std::cerr << "make_demo: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
