// Conversion of binary form streams ("TPF0" ...) to their text form.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "form/float_text.h"
#include "platform/memory_stream.h"

namespace formdig {

// Delphi's text or the Lazarus IDE's (.lfm): no wrapping, doubled quotes,
// raw UTF-8, closing brackets on lines of their own.
enum class TextStyle {
  Auto,  // Lazarus when the root has an LCLVersion property
  Delphi,
  Lazarus,
};

struct FormTextOptions {
  // The ANSI code page of the strings: decides which bytes begin double-byte
  // characters when strings wrap.
  int code_page = 1252;
  FloatStyle float_style = FloatStyle::Classic;
  TextStyle text_style = TextStyle::Auto;
  // Wide strings whose every character exists in the code page are written
  // as byte strings of that code page, as the IDEs before Unicode wrote them.
  bool ansi_strings = false;
};

// Appends the text of the stream to out. Raises EReadError on a broken
// stream; the text written before the failure stays in out.
void ObjectBinaryToText(std::span<const std::uint8_t> input, std::string& out,
                        const FormTextOptions& options = {});

// The same, handing the text to write in blocks of about a megabyte as it is
// converted, so that a large form never stands whole in memory. Before an
// exception leaves, the text converted so far has been handed on.
using TextWriter = std::function<void(std::string_view)>;
void ObjectBinaryToText(std::span<const std::uint8_t> input, const TextWriter& write,
                        const FormTextOptions& options = {});

// The text of the one value whose type byte lies at offset at of the stream,
// as it stands after "Name = " on a property line of the outermost level
// (a long string wraps onto the lines below). Raises EReadError when no
// whole value lies there.
std::string FormValueText(std::span<const std::uint8_t> stream, std::size_t at, const FormTextOptions& options = {});

// The same for a stream behind a 16-bit resource header (FF 0A 00 name ...);
// EInvalidImage when the header is not one of type RCDATA.
void ObjectResourceToText(std::span<const std::uint8_t> input, std::string& out,
                          const FormTextOptions& options = {});

// Reads from the input's position and writes at the output's position.
void ObjectResourceToText(TMemoryStream& input, TMemoryStream& output, const FormTextOptions& options = {});

// Length of the 16-bit resource header at the start of input; raises as
// ObjectResourceToText does when there is none.
std::size_t ResourceHeaderLength(std::span<const std::uint8_t> input);

// How far a binary form stream reaches: whole (length: where its root
// object's list ends), running out before its end, or malformed.
enum class FormStreamEnd { Complete, RunsOut, Malformed };
struct FormStreamExtent {
  FormStreamEnd end = FormStreamEnd::Malformed;
  std::size_t length = 0;
};
FormStreamExtent MeasureFormStream(std::span<const std::uint8_t> stream);

// Whether the stream is a form the Lazarus IDE saved: its root object has an
// LCLVersion property. False for anything that cannot be read that far.
bool IsLazarusForm(std::span<const std::uint8_t> stream);

}  // namespace formdig
