// Handlers written back as Pascal: hand-laid handlers of each shape with
// the statements they must give, and the near-misses that must give none,
// in Delphi's classic and Unicode layouts and Free Pascal's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "code/code_listing.h"
#include "code/handler_code.h"
#include "form/text_to_form.h"
#include "lift/handler_pascal.h"
#include "load/loaded_program.h"
#include "rtti/main_block.h"
#include "rtti/type_info.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"

namespace formdig {
namespace {

using namespace formdig::testing;
using namespace std::string_literals;

// Self kept in EBX, fields at 0x2F8 (Edit1: TEdit) and 0x2FC (Button1:
// TControl).
const std::string kPrologue = "\x53\x8B\xD8";         // push ebx; mov ebx, eax
const std::string kEpilogue = "\x5B\xC3";             // pop ebx; ret
const std::string kEdit1 = "\x8B\x83\xF8\x02\x00\x00"s;    // mov eax, [ebx + Edit1]
const std::string kButton1 = "\x8B\x83\xFC\x02\x00\x00"s;  // mov eax, [ebx + Button1]
const std::string kFalse = "\x33\xD2";                // xor edx, edx
const std::string kTrue = "\xB2\x01";                 // mov dl, 1
const std::string kSelf = "\x8B\xC3";                 // mov eax, ebx

// A small Pascal reader of what the lifter writes: statements ending in
// ';' (assignments, calls with at most one argument, inherited, if/then/
// else, begin ... end), values that are designators (with not), numbers,
// and strings of quoted runs and #N; conditions compare two values.
class PascalReader {
 public:
  explicit PascalReader(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[at]);
      if (std::isspace(c)) {
        ++at;
      } else if (std::isalpha(c) || c == '_') {
        const std::size_t start = at;
        while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
        std::string word = text.substr(start, at - start);
        for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        tokens_.push_back(word);
      } else if (std::isdigit(c) || (c == '-' && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])))) {
        ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        tokens_.push_back("0");
      } else if (c == '\'' || c == '#') {
        while (at < text.size() && (text[at] == '\'' || text[at] == '#')) {
          if (text[at] == '#') {
            const std::size_t digits = ++at;
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
            if (at == digits) bad_ = true;
            continue;
          }
          for (++at;; ++at) {
            if (at >= text.size()) {
              bad_ = true;
              break;
            }
            if (text[at] != '\'') continue;
            if (at + 1 < text.size() && text[at + 1] == '\'') {
              ++at;
              continue;
            }
            ++at;
            break;
          }
        }
        tokens_.push_back("'");
      } else if (text.compare(at, 2, ":=") == 0 || text.compare(at, 2, "<>") == 0) {
        tokens_.push_back(text.substr(at, 2));
        at += 2;
      } else {
        tokens_.push_back(std::string(1, static_cast<char>(c)));
        ++at;
      }
    }
  }

  // Statements, each ending in ';', and nothing else.
  bool Statements() {
    if (bad_) return false;
    while (at_ < tokens_.size())
      if (!Statement() || !Take(";")) return false;
    return true;
  }

 private:
  bool Take(const std::string& token) {
    if (at_ < tokens_.size() && tokens_[at_] == token) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Keyword(const std::string& t) const {
    static const char* const kKeywords[] = {"if", "then", "else", "begin", "end", "not", "inherited", "in"};
    return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return t == k; });
  }
  bool Ident() {
    if (at_ >= tokens_.size()) return false;
    const std::string& t = tokens_[at_];
    if (!(std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_') || Keyword(t)) return false;
    ++at_;
    return true;
  }
  bool Designator() {
    if (!Ident()) return false;
    while (Take("."))
      if (!Ident()) return false;
    return true;
  }
  bool Value() {
    Take("not");
    if (Take("(")) return Condition() && Take(")");
    return Take("0") || Take("'") || Designator();
  }
  bool Condition() {
    if (!Value()) return false;
    return !(Take("=") || Take("<>") || Take("in")) || Value();
  }
  bool Statement() {
    if (Take("inherited")) return true;
    if (Take("if")) {
      if (!Condition()) return false;
      if (!Take("then") || !Statement()) return false;
      return !Take("else") || Statement();
    }
    if (Take("begin")) {
      do {
        if (at_ < tokens_.size() && tokens_[at_] == "end") break;
        if (!Statement()) return false;
      } while (Take(";"));
      return Take("end");
    }
    if (!Designator()) return false;
    if (Take(":=")) return Value();
    if (Take("(")) return Value() && Take(")");
    return true;
  }

  std::vector<std::string> tokens_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

bool IsPascal(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return PascalReader(text).Statements();
}
bool IsPascalStatement(const std::string& text) { return IsPascal({text}); }

CodePiece Call(const std::string& label) { return {"\xE8", "", label}; }
CodePiece Bytes(const std::string& bytes) { return {bytes, "", ""}; }

struct Case {
  const char* name;
  std::vector<CodePiece> code;
  const char* params;  // the handler's event parameters
  std::vector<std::string> statements;
  bool lifted = true;
};

// Delphi's frame for string temporaries around a property read into a
// slot and set from it; finally is the finally part's code before its
// clearing of the slot.
std::vector<CodePiece> StringTemporaryFrame(const std::string& name, const std::string& finally) {
  const std::string l1 = name + ":L1", l2 = name + ":L2";
  // From L3 to past the jump back: finally, lea, call, ret, jmp, jmp.
  const auto back = static_cast<char>(-static_cast<int>(finally.size() + 3 + 5 + 1 + 5 + 2));
  std::vector<CodePiece> code = {Bytes("\x55\x8B\xEC\x6A\x00\x53\x8B\xD8\x33\xC0\x55\x68"s), {"", l1, ""},
                                 Bytes("\x64\xFF\x30\x64\x89\x20\x8D\x55\xFC" + kEdit1), Call("get:TEdit.Text"),
                                 Bytes("\x8B\x55\xFC" + kButton1), Call("set:TControl.Caption"),
                                 Bytes("\x33\xC0\x5A\x59\x59\x64\x89\x10\x68"s), {"", l2, ""}};
  if (!finally.empty()) code.push_back({finally, "", "set:TControl.Enabled"});
  code.push_back(Bytes("\x8D\x45\xFC"));
  code.push_back(Call("routine:other"));
  code.push_back({"\xC3", "", ""});
  code.push_back({"\xE9", "", "routine:other", l1});
  code.push_back({"\xEB"s + back, "", ""});
  code.push_back({"\x5B\x59\x5D\xC3", "", "", l2});
  return code;
}

// if Button1.Enabled then ... nested levels deep around one statement,
// each test jumping to the end.
std::vector<CodePiece> NestedIfs(int levels) {
  std::vector<CodePiece> code = {Bytes(kPrologue)};
  for (int level = 0; level < levels; ++level) {
    code.push_back(Bytes(kButton1));
    code.push_back(Call("get:TControl.Enabled"));
    const std::uint32_t skip = static_cast<std::uint32_t>((levels - level - 1) * 19 + 13);
    std::string je = "\x84\xC0\x0F\x84"s;
    for (int b = 0; b < 4; ++b) je += static_cast<char>((skip >> (8 * b)) & 0xFF);
    code.push_back(Bytes(je));
  }
  code.push_back(Bytes(kTrue + kEdit1));
  code.push_back(Call("set:TControl.Enabled"));
  code.push_back(Bytes(kEpilogue));
  return code;
}

std::vector<Case> Cases(bool unicode, bool fpc = false) {
  const std::string hello = unicode ? "str:w:hello" : "str:hello";
  const std::string quote = unicode ? "str:w:quote" : "str:quote";
  return {
      // Section: properties set to constants, static and virtual setters.
      {"Constants",
       {Bytes(kPrologue + kEdit1 + kFalse), Call("set:TControl.Enabled"), Bytes(kTrue + kButton1),
        Call("set:TControl.Enabled"), Bytes("\xBA\x0F\x00\x00\x80"s + kSelf), Call("set:TControl.Color"),
        Bytes("\xB2\x02" + kEdit1), Call("set:TControl.Align"), Bytes("\xBA\x80\x80\xFF\x00"s + kEdit1),
        Call("set:TControl.Color"), Bytes("\xBA\xFE\xFF\xFF\xFF" + kSelf), Call("set:TControl.Tag"),
        Bytes(kTrue + kEdit1 + "\x8B\x08\xFF\x51\x40"), Bytes(kEpilogue)},
       "Sender: TObject",
       {"Edit1.Enabled := False;", "Button1.Enabled := True;", "Color := clBtnFace;", "Edit1.Align := alClient;",
        "Edit1.Color := 16744576;", "Tag := -2;", "Edit1.Visible := True;"}},
      {"Strings",
       {Bytes(kPrologue), {"\xBA", hello, ""}, Bytes(kEdit1), Call("set:TEdit.Text"), Bytes(kFalse + kSelf),
        Call("set:TControl.Caption"), {"\xBA", quote, ""}, Bytes(kButton1), Call("set:TControl.Caption"),
        Bytes(kEpilogue)},
       "Sender: TObject",
       {"Edit1.Text := 'Hello, world';", "Caption := '';", "Button1.Caption := 'It''s'#13#10'done';"}},
      {"PropertyFromProperty",
       {Bytes(kPrologue + kButton1), Call("get:TControl.Enabled"), Bytes("\x34\x01\x8B\xD0" + kEdit1),
        Call("set:TControl.Enabled"), Bytes(kButton1), Call("get:TControl.Align"), Bytes("\x8B\xD0" + kEdit1),
        Call("set:TControl.Align"), Bytes(kEpilogue)},
       "Sender: TObject",
       {"Edit1.Enabled := not Button1.Enabled;", "Edit1.Align := Button1.Align;"}},
      // Published methods with Sender, inherited, imports.
      {"MethodWithSender",
       {Bytes("\x53\x56\x8B\xF2\x8B\xD8\x8B\xD6\x8B\xC3"), Call("method:TForm1.Helper"), Bytes("\x8B\xD3\x8B\xC3"),
        Call("method:TForm1.Helper"), Bytes("\x8B\x93\xF8\x02\x00\x00\x8B\xC3"s), Call("method:TForm1.Helper"),
        Bytes("\x8B\xC3"), Call("method:TForm1.Plain"), Bytes("\x5E\x5B\xC3")},
       "Sender: TObject",
       {"Helper(Sender);", "Helper(Self);", "Helper(Edit1);", "Plain;"}},
      {"Button1Click",
       {Bytes(kPrologue + kSelf), Call("method:TBaseForm.Button1Click"), Bytes(kTrue + kEdit1),
        Call("set:TControl.Enabled"), Bytes(kEpilogue)},
       "Sender: TObject",
       {"inherited;", "Edit1.Enabled := True;"}},
      {"CloseAndForms",
       {Bytes(kPrologue), {"\xA1", "var:TForm2", ""}, {"\xFF\x15", "import:vcl70.bpl!@Forms@TCustomForm@ShowModal$qqrv", ""},
        {"\xA1", "var:TForm2", ""}, {"\x8B\x80\x00\x03\x00\x00\xBA"s, hello, ""},
        Call("set:TEdit.Text"), Bytes(kSelf), {"\xFF\x15", "import:vcl70.bpl!@Forms@TCustomForm@Close$qqrv", ""},
        {"\xB8", hello, ""}, {"\xFF\x15", "import:vcl70.bpl!@Dialogs@ShowMessage$qqrx17System@AnsiString", ""},
        Bytes(kEpilogue)},
       "Sender: TObject",
       {"Form2.ShowModal;", "Form2.Edit2.Text := 'Hello, world';", "Close;", "ShowMessage('Hello, world');"}},
      // Self and Sender kept in stack slots, as Free Pascal keeps them.
      {"SelfInAStackSlot",
       {Bytes("\x55\x8B\xEC\x8D\x64\x24\xF8\x89\x45\xFC\x89\x55\xF8\x8B\x45\xFC\x8B\x80\xF8\x02\x00\x00"s),
        {"\xBA", hello, ""}, Call("set:TEdit.Text"), Bytes("\x8B\x55\xF8\x8B\x45\xFC"), Call("method:TForm1.Helper"),
        Bytes("\xC9\xC3")},
       "Sender: TObject",
       {"Edit1.Text := 'Hello, world';", "Helper(Sender);"}},
      // if/else on a Boolean property and on a var parameter.
      {"IfElse",
       {Bytes(kPrologue + kButton1), Call("get:TControl.Enabled"), Bytes("\x84\xC0\x74\x0F" + kTrue + kEdit1),
        Call("set:TControl.Enabled"), Bytes("\xEB\x1A" + kFalse + kEdit1), Call("set:TControl.Enabled"),
        Bytes("\xB2\x02" + kEdit1), Call("set:TControl.Align"), Bytes(kEpilogue)},
       "Sender: TObject",
       {"if Button1.Enabled then", "  Edit1.Enabled := True", "else", "begin", "  Edit1.Enabled := False;",
        "  Edit1.Align := alClient;", "end;"}},
      {"IfNot",
       {Bytes(kPrologue + kButton1), Call("get:TControl.Enabled"), Bytes("\x84\xC0\x75\x0D" + kTrue + kEdit1),
        Call("set:TControl.Enabled"), Bytes(kEpilogue)},
       "Sender: TObject",
       {"if not Button1.Enabled then", "  Edit1.Enabled := True;"}},
      {"IfKey",
       {Bytes(unicode ? "\x66\x83\x39\x0D\x75\x05\x66\xC7\x01\x00\x00\xC3"s : "\x80\x39\x0D\x75\x03\xC6\x01\x00\xC3"s)},
       "Sender: TObject; var Key: Char",
       {"if Key = #13 then", "  Key := #0;"}},
      // KeyDown's Shift on the stack, above the return address ([ebp+8]).
      {"IfShift",
       {Bytes("\x55\x8B\xEC\xF6\x45\x08\x04\x74\x05\x66\xC7\x01\x00\x00\x5D\xC2\x04\x00"s)},
       "Sender: TObject; var Key: Word; Shift: TShiftState",
       {"if ssCtrl in Shift then", "  Key := 0;"}},
      {"IfNotShiftAtEntry",
       {Bytes("\xF6\x44\x24\x04\x01\x75\x05\x66\xC7\x01\x00\x00\xC2\x04\x00"s)},
       "Sender: TObject; var Key: Word; Shift: TShiftState",
       {"if not (ssShift in Shift) then", "  Key := 0;"}},
      {"ShiftOfTwoBits",
       {Bytes("\x55\x8B\xEC\xF6\x45\x08\x06\x74\x05\x66\xC7\x01\x00\x00\x5D\xC2\x04\x00"s)},
       "Sender: TObject; var Key: Word; Shift: TShiftState", {}, false},
      {"IfKeyDown",
       {Bytes("\x66\x83\x39\x0D\x74\x06\x66\xC7\x01\x00\x00\x90\xC2\x04\x00"s)},
       "Sender: TObject; var Key: Word; Shift: TShiftState",
       {"if Key <> 13 then", "  Key := 0;"}},
      // A property read into a string temporary (Delphi's frame around it).
      {"PropertyFromProperty2", StringTemporaryFrame("PropertyFromProperty2", ""), "Sender: TObject",
       {"Button1.Caption := Edit1.Text;"}, !fpc},
      {"FinallyOfTheDeveloper", StringTemporaryFrame("FinallyOfTheDeveloper", "\xB2\x01" + kEdit1 + "\xE8"),
       "Sender: TObject", {}, false},
      // var parameters typed by the event.
      {"CloseAction", {Bytes("\xC6\x01\x02\xC3")}, "Sender: TObject; var Action: TCloseAction", {"Action := caFree;"}},
      {"KeyPress",
       {Bytes(unicode ? "\x66\xC7\x01\x00\x00\xC3"s : "\xC6\x01\x00\xC3"s)},
       "Sender: TObject; var Key: Char",
       {"Key := #0;"}},
      {"CanClose", {Bytes("\xC6\x01\x00\xC3"s)}, "Sender: TObject; var CanClose: Boolean", {"CanClose := False;"}},
      {"Empty", {Bytes("\x55\x8B\xEC\x5D\xC3")}, "Sender: TObject", {}},

      // Near-misses: none may give statements.
      {"NotAnAccessor", {Bytes(kPrologue + kTrue + kEdit1), Call("routine:other"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"AccessorOfAnotherClass", {Bytes(kPrologue + kFalse + kButton1), Call("set:TEdit.Text"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"Indexed", {Bytes(kPrologue + kTrue + kEdit1), Call("set:TControl.Flag"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"EdxNotSet", {Bytes(kPrologue + kEdit1), Call("set:TControl.Enabled"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"SenderNotSetForTheCall", {Bytes(kPrologue + kSelf), Call("method:TForm1.Helper"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"EcxSetAndUnused",
       {Bytes(kPrologue + "\xB9\x05\x00\x00\x00"s + kTrue + kEdit1), Call("set:TControl.Enabled"), Bytes(kEpilogue)},
       "Sender: TObject", {}, false},
      {"ValueOutOfRange", {Bytes(kPrologue + "\xB2\x07" + kEdit1), Call("set:TControl.Align"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"ByteIntoAColour", {Bytes(kPrologue + kTrue + kEdit1), Call("set:TControl.Color"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"WrongVirtualSlot", {Bytes(kPrologue + kTrue + kEdit1 + "\x8B\x08\xFF\x51\x44" + kEpilogue)}, "Sender: TObject", {}, false},
      {"UnpublishedField",
       {Bytes(kPrologue + kTrue + "\x8B\x83\x10\x03\x00\x00"s), Call("set:TControl.Enabled"), Bytes(kEpilogue)},
       "Sender: TObject", {}, false},
      {"UserTryFinally",
       {Bytes("\x53\x8B\xD8\x33\xC0\x55\x68\x00\x00\x00\x00\x64\xFF\x30\x64\x89\x20"s + kTrue + kEdit1),
        Call("set:TControl.Enabled"), Bytes("\x33\xC0\x5A\x59\x59\x64\x89\x10\x5B\xC3"s)},
       "Sender: TObject", {}, false},
      {"JumpOutOfTheShape",
       {Bytes(kPrologue + kTrue + kEdit1), Call("set:TControl.Enabled"), Bytes("\x85\xC0\x74\x00"s + kEpilogue)},
       "Sender: TObject", {}, false},
      {"AncestorMethodOfAnotherName",
       {Bytes(kPrologue + "\x8B\xD3" + kSelf), Call("method:TBaseForm.Button1Click"), Bytes(kEpilogue)},
       "Sender: TObject", {}, false},
      {"ResultDiscarded", {Bytes(kPrologue + kButton1), Call("get:TControl.Enabled"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"NestedIfs", NestedIfs(3), "Sender: TObject",
       {"if Button1.Enabled then", "begin", "  if Button1.Enabled then", "  begin", "    if Button1.Enabled then",
        "      Edit1.Enabled := True;", "  end;", "end;"}},
      {"NestedTooDeep", NestedIfs(40), "Sender: TObject", {}, false},
      {"IfOnAnInteger",
       {Bytes(kPrologue + kButton1), Call("get:TControl.Tag"), Bytes("\x84\xC0\x75\x0D" + kTrue + kEdit1),
        Call("set:TControl.Enabled"), Bytes(kEpilogue)},
       "Sender: TObject", {}, false},
      {"BranchLeavesAnArgument",
       {Bytes(kPrologue + kButton1), Call("get:TControl.Enabled"), Bytes("\x84\xC0\x74\x02" + kTrue + kEdit1),
        Call("set:TControl.Enabled"), Bytes(kEpilogue)},
       "Sender: TObject", {}, false},
      {"JumpBackwards",
       {Bytes(kPrologue + kButton1), Call("get:TControl.Enabled"), Bytes("\x84\xC0\x74\xF0" + kEpilogue)},
       "Sender: TObject", {}, false},
      {"SharedSetter", {Bytes(kPrologue + kFalse + kEdit1), Call("set:TControl.Caption"), Bytes(kEpilogue)}, "Sender: TObject", {}, false},
      {"UnknownGlobal", {Bytes(kPrologue), {"\xA1", "routine:other", ""}, {"\xFF\x15", "import:vcl70.bpl!@Forms@TCustomForm@Close$qqrv", ""}, Bytes(kEpilogue)},
       "Sender: TObject", {}, false},
      {"StackUnbalanced", {Bytes("\x53\x56\x5B\xC3")}, "Sender: TObject", {}, false},
      {"SlotBelowTheFrame",
       {Bytes("\x55\x8B\xEC\x89\x45\xFC\x8B\x45\xFC"s), Call("method:TForm1.Plain"), Bytes("\x5D\xC3")},
       "Sender: TObject", {}, false},
      {"CloseOfAnObject", {Bytes(kPrologue + kEdit1), {"\xFF\x15", "import:vcl70.bpl!@Forms@TCustomForm@Close$qqrv", ""}, Bytes(kEpilogue)},
       "Sender: TObject", {}, false},
      {"VarParamWrongSize", {Bytes("\xC7\x01\x02\x00\x00\x00\xC3"s)}, "Sender: TObject; var Action: TCloseAction", {}, false},
      {"NoSignature", {Bytes(kPrologue + kSelf), Call("method:TBaseForm.Button1Click"), Bytes(kEpilogue)}, "", {}, false},
  };
}

TestProgram LiftProgram(TestLayout layout, const std::vector<Case>& cases) {
  TestProgram plan;
  plan.layout = layout;
  plan.imports = {"vcl70.bpl!@Forms@TCustomForm@Close$qqrv", "vcl70.bpl!@Forms@TCustomForm@ShowModal$qqrv",
                  "vcl70.bpl!@Dialogs@ShowMessage$qqrx17System@AnsiString"};
  plan.strings = {{"hello", "Hello, world"}, {"quote", "It's\r\ndone"}, {"w:hello", "Hello, world"}, {"w:quote", "It's\r\ndone"}};
  plan.routines = {{"other", {Bytes("\xC3")}}};
  plan.create_forms = {"TForm1", "TForm2"};
  std::vector<TestMethod> methods;
  for (const Case& c : cases) methods.push_back({c.name, {}, false, c.code});
  methods.push_back({"Helper", {}, false, {Bytes("\xC3")}});
  methods.push_back({"Plain", {}, false, {Bytes("\xC3")}});
  TestProperty enabled{"Enabled", "", {}, "", true, -1, "Boolean"};
  TestProperty caption{"Caption", "", {}, "", true, -1, "string"};
  TestProperty color{"Color", "", {}, "", true, -1, "TColor"};
  TestProperty align{"Align", "", {}, "", true, -1, "TAlign=alNone,alTop,alClient"};
  TestProperty tag{"Tag", "", {}, "", true, -1, "Integer"};
  TestProperty visible{"Visible", "", {}, "", false, 0x40, "Boolean"};
  TestProperty flag{"Flag", "", {}, "", true, -1, "Boolean", true};
  TestProperty text{"Text", "", {}, "", true, -1, "string"};
  // TEdit's Hint shares TControl's Caption setter: on an edit it could be either.
  TestProperty hint{"Hint", "", {}, "", true, -1, "string"};
  hint.shared_setter = "TControl.Caption";
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TComponent", "Classes", "TObject", 56, {}, {}, true},
      {"TControl", "Controls", "TComponent", 600, {}, {}, true, {enabled, caption, color, align, tag, visible, flag}},
      {"TEdit", "StdCtrls", "TControl", 700, {}, {}, true, {text, hint}},
      {"TForm", "Forms", "TControl", 760, {}, {}, true},
      {"TBaseForm", "UBase", "TForm", 760, {{"Button1Click", {}, false, {Bytes("\xC3")}}}, {}, true},
      {"TForm1", "Unit1", "TBaseForm", 800, methods, {{"Edit1", 0x2F8, "TEdit"}, {"Button1", 0x2FC, "TControl"}}, true},
      {"TForm2", "Unit2", "TForm", 800, {}, {{"Edit2", 0x300, "TEdit"}}, true},
  };
  plan.resources = {{10, std::string("TFORM1"), ObjectTextToBinary("object Form1: TForm1\nend\n")}};
  plan.pdata = layout == TestLayout::Win64;
  return plan;
}

class HandlerPascalLayouts : public ::testing::TestWithParam<TestLayout> {};

// Lays the cases out as TForm1's methods and lifts each.
void CheckCases(TestLayout layout, const std::vector<Case>& cases) {
  const bool is64 = layout == TestLayout::Win64;
  const RttiImage built = BuildRttiImage(LiftProgram(layout, cases));
  auto loaded = LoadedProgram::FromBytes(std::vector<std::uint8_t>(built.bytes.begin(), built.bytes.end()));
  ASSERT_TRUE(loaded);
  const LoadedProgram& program = **loaded;
  const ProgramTypeInfo info = ReadTypeInfo(program);
  const ProgramCode code = ReadHandlerCode(program, info);
  ASSERT_EQ(code.error, "");
  LiftFacts facts;
  for (const Case& c : cases)
    if (*c.params) facts.event_parameters[built.labels.at("method:TForm1."s + c.name)] = c.params;
  facts.event_parameters[built.labels.at("method:TForm1.Helper")] = "Sender: TObject";
  facts.event_parameters[built.labels.at("method:TForm1.Plain")] = "";
  // The form variables, by the cells the main block's creations write.
  const auto cells = CreatedFormCells(program, info, {"TForm1", "TForm2"});
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1], std::pair("TForm2"s, built.labels.at("var:TForm2")));
  facts.form_variables[cells[1].second] = {"Form2", "TForm2"};
  HandlerLifter lifter(program, info);
  for (const HandlerCode& h : code.handlers) lifter.Prepare(program, h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HandlerCode* handler = nullptr;
    for (const HandlerCode& h : code.handlers)
      if (h.name == "TForm1."s + c.name) handler = &h;
    ASSERT_TRUE(handler);
    std::uint64_t refused = 0;
    const auto statements = lifter.Lift(*handler, facts, &refused);
    EXPECT_EQ(statements.has_value(), c.lifted) << std::hex << refused << "\n" << HandlerListing(*handler, is64);
    if (statements && c.lifted) {
      EXPECT_EQ(*statements, c.statements);
      EXPECT_TRUE(IsPascal(*statements));
    }
    if (statements && !c.lifted) ADD_FAILURE() << "lifted: " << (statements->empty() ? "" : statements->front());
  }
}

TEST_P(HandlerPascalLayouts, EachShapeAndItsNearMisses) {
  // Free Pascal's strings and Char are of bytes.
  CheckCases(GetParam(), Cases(GetParam() == TestLayout::Unicode32,
                               GetParam() == TestLayout::FpcIndirect || GetParam() == TestLayout::FpcDirect));
}

INSTANTIATE_TEST_SUITE_P(Each32BitLayout, HandlerPascalLayouts,
                         ::testing::Values(TestLayout::Classic32, TestLayout::Unicode32, TestLayout::FpcIndirect,
                                           TestLayout::FpcDirect));

// The code command gives the demo's statements instead of its listing,
// and in its JSON beside the listing (null where there are none).
TEST(HandlerPascal, CodeCommandPrintsTheStatements) {
  const auto text = RunCommand(Quote(FORMDIG_CLI) + " code --pascal " + Quote(FORMDIG_DEMO) + " TMainForm.Button1Click");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "TMainForm.Button1Click (uMain)  0x00402050\n  Timer1.Enabled := True;\n  Button1.Enabled := False;\n");
  const auto json = RunCommand(Quote(FORMDIG_CLI) + " code --json " + Quote(FORMDIG_DEMO));
  ASSERT_EQ(json.status, 0) << json.err;
  const auto parsed = nlohmann::json::parse(json.out);
  for (const auto& h : parsed["handlers"]) {
    if (h["name"] == "TBaseForm.FormClose") {
      EXPECT_EQ(h["pascal"], nlohmann::json({"Action := caFree;"}));
    }
    EXPECT_FALSE(h["calls"].is_null());
  }
}

// Win64: Self in RCX, the arguments in RDX and R8, the caller's room for
// them above the return address (Delphi keeps Self and Sender there),
// string constants by lea rdx, [rip + s]; the unwind table bounds each.
TEST(HandlerPascal, Win64Shapes) {
  const std::string frame = "\x55\x48\x83\xEC\x20\x48\x8B\xEC\x48\x89\x4D\x30\x48\x89\x55\x38"s;
  const std::string self = "\x48\x8B\x45\x30"s;  // mov rax, [rbp + 0x30]
  const std::string edit1 = "\x48\x8B\x88\xF8\x02\x00\x00"s, button1 = "\x48\x8B\x88\xFC\x02\x00\x00"s;  // mov rcx, [rax + f]
  const std::string unwind = "\x48\x8D\x65\x20\x5D\xC3"s;  // lea rsp, [rbp + 0x20]; pop rbp; ret
  const std::string saved = "\x53\x48\x83\xEC\x20\x48\x8B\xD9"s;  // push rbx; sub rsp, 0x20; mov rbx, rcx
  const std::string restored = "\x48\x83\xC4\x20\x5B\xC3"s;
  const std::string edit1_rbx = "\x48\x8B\x8B\xF8\x02\x00\x00"s, button1_rbx = "\x48\x8B\x8B\xFC\x02\x00\x00"s;
  const std::vector<Case> cases = {
      {"Frame",
       {Bytes(frame + self + edit1 + "\x33\xD2"), Call("set:TControl.Enabled"), Bytes(self + button1 + "\x48\x8D\x15"),
        {"", "", "str:w:hello"}, Call("set:TControl.Caption"), Bytes("\x48\x8B\x55\x38\x48\x8B\x4D\x30"s),
        Call("method:TForm1.Helper"), Bytes(unwind)},
       "Sender: TObject",
       {"Edit1.Enabled := False;", "Button1.Caption := 'Hello, world';", "Helper(Sender);"}},
      {"Virtual", {Bytes(saved + edit1_rbx + "\xB2\x01\x48\x8B\x01\xFF\x50\x40"s + restored)}, "Sender: TObject",
       {"Edit1.Visible := True;"}},
      {"If",
       {Bytes(saved + button1_rbx), Call("get:TControl.Enabled"), Bytes("\x84\xC0\x74\x0E" + edit1_rbx + "\xB2\x01"),
        Call("set:TControl.Enabled"), Bytes(restored)},
       "Sender: TObject",
       {"if Button1.Enabled then", "  Edit1.Enabled := True;"}},
      {"CloseAction", {Bytes("\x41\xC6\x00\x02\xC3"s)}, "Sender: TObject; var Action: TCloseAction", {"Action := caFree;"}},
      {"Close",
       {Bytes("\x48\x83\xEC\x28\xFF\x15"s), {"", "", "import:vcl70.bpl!@Forms@TCustomForm@Close$qqrv"},
        Bytes("\x48\x83\xC4\x28\xC3"s)},
       "Sender: TObject",
       {"Close;"}},
      // Near-misses.
      {"RdxNotSet", {Bytes(saved + edit1_rbx), Call("set:TControl.Enabled"), Bytes(restored)}, "Sender: TObject", {}, false},
      {"The32BitReceiver", {Bytes(saved + "\x48\x8B\x83\xF8\x02\x00\x00\xB2\x01"s), Call("set:TControl.Enabled"), Bytes(restored)},
       "Sender: TObject", {}, false},
      {"HomeSlotNeverStored", {Bytes(frame.substr(0, 8) + self + edit1 + "\x33\xD2"), Call("set:TControl.Enabled"), Bytes(unwind)},
       "Sender: TObject", {}, false},
      {"R8SetAndUnused",
       {Bytes(saved + edit1_rbx + "\xB2\x01\x45\x33\xC0"), Call("set:TControl.Enabled"), Bytes(restored)},
       "Sender: TObject", {}, false},
  };
  CheckCases(TestLayout::Win64, cases);
}

TEST(HandlerPascal, TheStatementReaderRefusesWhatIsNotPascal) {
  for (const char* bad : {"Edit1.Text := 'open;", "Edit1. := 1;", "Close", "Helper(Sender;", "Tag := #;", "x := 'a'';"})
    EXPECT_FALSE(IsPascalStatement(bad)) << bad;
  for (const char* good : {"Close;", "inherited;", "Tag := -2;", "Caption := 'It''s'#13#10'done';", "Form2.ShowModal;"})
    EXPECT_TRUE(IsPascalStatement(good)) << good;
  EXPECT_TRUE(IsPascal({"if A.B then", "  C := 1", "else", "begin", "  D;", "end;"}));
  EXPECT_FALSE(IsPascal({"if A.B then", "  C := 1;", "else", "  D;"}));  // no ';' before else
  EXPECT_FALSE(IsPascal({"if A then", "begin", "  C := 1;"}));          // begin without end
}

TEST(HandlerPascal, StringsAsTheTextFormWritesThem) {
  EXPECT_EQ(PascalString(u""), "''");
  EXPECT_EQ(PascalString(u"a'b"), "'a''b'");
  EXPECT_EQ(PascalString(u"\r\nx\t"), "#13#10'x'#9");
  EXPECT_EQ(PascalString(u"\u65e5\u672c"), "#26085#26412");
}

}  // namespace
}  // namespace formdig
