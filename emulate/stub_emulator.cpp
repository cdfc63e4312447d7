#include "emulate/stub_emulator.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "image/import_table.h"
#include "platform/ascii.h"
#include "platform/byte_writer.h"
#include "platform/shared_library.h"

namespace formdig {

namespace {

// Unicorn is loaded when a stub is first run, not when formdig starts: a
// program that is not packed never maps it.
struct UnicornApi {
  decltype(&uc_open) open = nullptr;
  decltype(&uc_close) close = nullptr;
  decltype(&uc_emu_start) emu_start = nullptr;
  decltype(&uc_emu_stop) emu_stop = nullptr;
  decltype(&uc_hook_add) hook_add = nullptr;
  decltype(&uc_mem_map) mem_map = nullptr;
  decltype(&uc_mem_read) mem_read = nullptr;
  decltype(&uc_mem_write) mem_write = nullptr;
  decltype(&uc_reg_read) reg_read = nullptr;
  decltype(&uc_reg_write) reg_write = nullptr;
  decltype(&uc_strerror) strerror = nullptr;
  bool loaded = false;
};

const UnicornApi& Unicorn() {
  static const UnicornApi api = [] {
    UnicornApi a;
    const SharedLibrary library("libunicorn.so.2");
    a.loaded = library.Load(a.open, "uc_open") && library.Load(a.close, "uc_close") &&
               library.Load(a.emu_start, "uc_emu_start") && library.Load(a.emu_stop, "uc_emu_stop") &&
               library.Load(a.hook_add, "uc_hook_add") && library.Load(a.mem_map, "uc_mem_map") &&
               library.Load(a.mem_read, "uc_mem_read") && library.Load(a.mem_write, "uc_mem_write") &&
               library.Load(a.reg_read, "uc_reg_read") && library.Load(a.reg_write, "uc_reg_write") &&
               library.Load(a.strerror, "uc_strerror");
    return a;
  }();
  return api;
}


// The fixed places of the fake process (32-bit), as Windows XP had them.
constexpr std::uint32_t kStackBottom = 0x00030000, kStackTop = 0x00130000;
constexpr std::uint32_t kAllocationBase = 0x00A00000;
constexpr std::uint32_t kModuleBase = 0x70000000, kModuleSize = 0x10000, kFunctionsAt = 0x1000, kSlot = 8;
constexpr std::uint32_t kTeb = 0x7FFDE000, kPeb = 0x7FFDF000, kGdt = 0x7FFD0000;
constexpr std::uint32_t kPage = 0x1000;

std::uint32_t AlignUp(std::uint64_t v, std::uint32_t a) { return static_cast<std::uint32_t>((v + a - 1) / a * a); }

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
  return text;
}

// Functions the fake answers with a failure and nothing else, by their
// stdcall argument count: enough to return to the caller with its stack
// as the real function would leave it. Anything else a stub calls, besides
// the ones served, stops the run.
struct Failing {
  const char* name;
  std::uint8_t arguments;
  std::uint32_t result;
};
constexpr Failing kFailing[] = {
    {"IsDebuggerPresent", 0, 0},   {"GetTickCount", 0, 0},       {"GetLastError", 0, 0},
    {"SetLastError", 1, 0},        {"Sleep", 1, 0},              {"CloseHandle", 1, 0},
    {"CreateFileA", 7, 0xFFFFFFFF}, {"CreateFileW", 7, 0xFFFFFFFF}, {"ReadFile", 5, 0},
    {"WriteFile", 5, 0},           {"DeleteFileA", 1, 0},        {"GetModuleFileNameA", 3, 0},
    {"GetModuleFileNameW", 3, 0},  {"CreateProcessA", 10, 0},    {"CreateProcessW", 10, 0},
    {"WinExec", 2, 0},             {"ShellExecuteA", 6, 0},      {"RegOpenKeyExA", 5, 2},
    {"RegOpenKeyExW", 5, 2},       {"RegQueryValueExA", 6, 2},   {"RegCloseKey", 1, 0},
    {"MessageBoxA", 4, 0},         {"MessageBoxW", 4, 0},        {"socket", 3, 0xFFFFFFFF},
    {"connect", 3, 0xFFFFFFFF},    {"InternetOpenA", 5, 0},      {"URLDownloadToFileA", 5, 0x80004005},
    {"OutputDebugStringA", 1, 0},  {"GetCurrentProcessId", 0, 0}, {"GetCurrentThreadId", 0, 0},
    {"FlushInstructionCache", 3, 1},
};

struct Function {
  std::string module;
  std::string name;
};

class Emulator {
 public:
  Emulator(const PeImage& packed, const EmulationLimits& limits) : packed_(packed), limits_(limits) {}

  StubRun Run() {
    if (packed_.Is64()) return Fail("64-bit programs are not emulated");
    if (packed_.Machine() != kMachineI386) return Fail("the program is not for i386");
    if (!Unicorn().loaded) return Fail("the emulator (libunicorn.so.2) could not be loaded");
    if (Unicorn().open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) return Fail("the emulator cannot start");
    const bool ready = MapImage() && MapProcess() && BindImports();
    if (!ready) return std::move(run_);
    Start();
    return std::move(run_);
  }

  ~Emulator() {
    if (uc_) Unicorn().close(uc_);
  }

 private:
  StubRun Fail(const std::string& why) {
    run_.error = why;
    return std::move(run_);
  }
  bool Stop(const std::string& why) {
    if (run_.error.empty() && !reached_) run_.error = why;
    Unicorn().emu_stop(uc_);
    return false;
  }

  std::uint32_t Read32(std::uint64_t at) {
    std::uint32_t v = 0;
    Unicorn().mem_read(uc_, at, &v, 4);
    return v;
  }
  void Write32(std::uint64_t at, std::uint32_t v) { Unicorn().mem_write(uc_, at, &v, 4); }
  std::optional<std::string> CString(std::uint64_t at, std::size_t max = 512) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
      char c = 0;
      if (Unicorn().mem_read(uc_, at + i, &c, 1) != UC_ERR_OK) return std::nullopt;
      if (c == 0) return s;
      s += c;
    }
    return std::nullopt;
  }

  // The image as the loader maps it: the headers, then each section's raw
  // data (its file offset rounded down to 512), every page writable and
  // executable, as the stubs expect.
  bool MapImage() {
    base_ = static_cast<std::uint32_t>(packed_.ImageBase());
    const ByteReader& file = packed_.FileBytes();
    const PeHeaderLayout& layout = packed_.Headers();
    size_of_image_ = AlignUp(layout.size_of_image, kPage);
    const std::uint32_t headers = layout.size_of_headers;
    characteristics_ = layout.file.characteristics;
    if (size_of_image_ == 0 || size_of_image_ > limits_.image_size || base_ < kStackTop ||
        std::uint64_t{base_} + size_of_image_ > kModuleBase || base_ % 0x10000 != 0 ||
        (base_ < kAllocationBase + limits_.allocation && base_ + size_of_image_ > kAllocationBase)) {
      Stop("its image does not fit the emulated address space");
      return false;
    }
    if (Unicorn().mem_map(uc_, base_, size_of_image_, UC_PROT_ALL) != UC_ERR_OK) {
      Stop("its image cannot be mapped");
      return false;
    }
    const auto head = file.Bytes(0, std::min<std::uint64_t>({headers, file.size(), size_of_image_}));
    if (head) Unicorn().mem_write(uc_, base_, head->data(), head->size());
    for (const PeImage::SectionHeader& s : packed_.Sections()) {
      const std::uint64_t offset = s.raw_offset / 0x200 * 0x200;
      const std::uint64_t size = std::min<std::uint64_t>(
          {s.raw_size, file.size() > offset ? file.size() - offset : 0,
           s.virtual_address < size_of_image_ ? size_of_image_ - s.virtual_address : 0});
      if (s.virtual_size && size > AlignUp(s.virtual_size, kPage)) continue;
      const auto data = file.Bytes(offset, size);
      if (data && !data->empty()) Unicorn().mem_write(uc_, base_ + s.virtual_address, data->data(), data->size());
      if (s.virtual_address <= packed_.EntryPoint() &&
          packed_.EntryPoint() - s.virtual_address < std::max(s.virtual_size, s.raw_size)) {
        stub_begin_ = s.virtual_address;
        stub_end_ = s.virtual_address + std::max(s.virtual_size, s.raw_size);
      }
    }
    if (stub_end_ == 0) {
      Stop("its entry point lies in no section");
      return false;
    }
    return true;
  }

  // Stack, thread and process blocks (FS points at the thread's through a
  // GDT entry: Unicorn ignores an FS base in 32-bit mode), the modules'
  // region.
  bool MapProcess() {
    bool ok = Unicorn().mem_map(uc_, kStackBottom, kStackTop - kStackBottom, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
              Unicorn().mem_map(uc_, kGdt, kPage, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK &&
              Unicorn().mem_map(uc_, kTeb, 2 * kPage, UC_PROT_READ | UC_PROT_WRITE) == UC_ERR_OK;
    if (!ok) {
      Stop("the process cannot be laid out");
      return false;
    }
    Write32(kTeb + 0x18, kTeb);   // the TEB's own address
    Write32(kTeb + 0x30, kPeb);
    Write32(kTeb + 0x04, kStackTop);
    Write32(kTeb + 0x08, kStackBottom);
    Write32(kPeb + 0x08, base_);  // ImageBaseAddress
    const auto descriptor = [](std::uint32_t base, std::uint32_t limit, std::uint8_t access) {
      std::uint64_t d = (limit & 0xFFFF) | (std::uint64_t{base & 0xFFFFFF} << 16) | (std::uint64_t{access} << 40) |
                        (std::uint64_t{(limit >> 16) & 0xF} << 48) | (std::uint64_t{0xC} << 52) |
                        (std::uint64_t{base >> 24} << 56);
      return d;
    };
    std::uint64_t gdt[8] = {};
    gdt[1] = descriptor(0, 0xFFFFF, 0xFB);         // code, ring 3
    gdt[2] = descriptor(0, 0xFFFFF, 0xF3);         // data, ring 3
    gdt[3] = descriptor(kTeb, 0x1, 0xF3);          // FS: the TEB
    gdt[4] = descriptor(0, 0xFFFFF, 0x93);         // stack, ring 0
    Unicorn().mem_write(uc_, kGdt, gdt, sizeof gdt);
    uc_x86_mmr gdtr{0, kGdt, sizeof gdt - 1, 0};
    Unicorn().reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
    const int ss = (4 << 3), cs = (1 << 3) | 3, ds = (2 << 3) | 3, fs = (3 << 3) | 3;
    // Without FS the stubs seen still run; a stub reading fs:[0x30] then
    // reads the wrong place.
    Unicorn().reg_write(uc_, UC_X86_REG_SS, &ss);
    Unicorn().reg_write(uc_, UC_X86_REG_CS, &cs);
    Unicorn().reg_write(uc_, UC_X86_REG_DS, &ds);
    Unicorn().reg_write(uc_, UC_X86_REG_ES, &ds);
    Unicorn().reg_write(uc_, UC_X86_REG_FS, &fs);
    return true;
  }

  // A module of the fake Windows: 64 KiB with an MZ header, its functions
  // one 8-byte slot each from 0x1000, each a `ret n` fitting its arguments.
  std::optional<std::uint32_t> Module(std::string name) {
    name = UpperAscii(name);
    if (name.size() < 4 || name.substr(name.size() - 4) != ".DLL") name += ".DLL";
    if (const auto found = modules_.find(name); found != modules_.end()) return found->second;
    if (modules_.size() >= limits_.modules) return std::nullopt;
    const std::uint32_t at = kModuleBase + static_cast<std::uint32_t>(modules_.size()) * kModuleSize;
    if (Unicorn().mem_map(uc_, at, kModuleSize, UC_PROT_ALL) != UC_ERR_OK) return std::nullopt;
    Unicorn().mem_write(uc_, at, "MZ", 2);
    modules_.emplace(name, at);
    module_names_[at] = name;
    return at;
  }

  std::optional<std::uint32_t> FunctionAddress(std::uint32_t module, const std::string& name) {
    const auto key = std::make_pair(module, name);
    if (const auto found = functions_.find(key); found != functions_.end()) return found->second;
    std::uint32_t& count = function_counts_[module];
    if (count >= limits_.functions_per_module) return std::nullopt;
    const std::uint32_t at = module + kFunctionsAt + kSlot * count++;
    std::uint8_t code[kSlot] = {0xC3, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    if (const auto arguments = Arguments(name); arguments && *arguments > 0) {
      code[0] = 0xC2;
      code[1] = static_cast<std::uint8_t>(4 * *arguments);
      code[2] = 0;
    }
    Unicorn().mem_write(uc_, at, code, sizeof code);
    functions_.emplace(key, at);
    by_address_[at] = {module_names_[module], name};
    return at;
  }

  static std::optional<std::uint8_t> Arguments(const std::string& name) {
    static const std::map<std::string, std::uint8_t> kServed = {
        {"GetModuleHandleA", 1}, {"GetModuleHandleW", 1}, {"LoadLibraryA", 1}, {"LoadLibraryW", 1},
        {"LoadLibraryExA", 3},   {"GetProcAddress", 2},   {"VirtualAlloc", 4}, {"VirtualFree", 3},
        {"VirtualProtect", 4},   {"ExitProcess", 1}};
    if (const auto found = kServed.find(name); found != kServed.end()) return found->second;
    for (const Failing& f : kFailing)
      if (name == f.name) return f.arguments;
    return std::nullopt;
  }

  // The loader's work before the stub runs: every function of the packed
  // import table bound to an address of its fake module.
  bool BindImports() {
    if (!Module("kernel32.dll")) return Stop("the fake modules cannot be mapped");
    sentinel_ = *FunctionAddress(modules_.at("KERNEL32.DLL"), "(return of the entry point)");
    const auto modules = ReadImportTable(packed_, limits_.modules, std::size_t{limits_.modules} * limits_.functions_per_module);
    for (const ImportedModule& imported : modules) {
      const auto module = Module(imported.name);
      if (!module) return Stop("it imports from more modules than the emulator takes");
      imported_.insert(UpperAscii(imported.name));
      for (const ImportedFunction& function : imported.functions) {
        const auto address = FunctionAddress(*module, function.name);
        if (!address) return Stop("it imports more functions than the emulator takes");
        if (function.slot_rva < size_of_image_) Write32(base_ + function.slot_rva, *address);
      }
    }
    snapshot_.resize(size_of_image_);
    Unicorn().mem_read(uc_, base_, snapshot_.data(), snapshot_.size());
    return true;
  }

  static void OnBlock(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<Emulator*>(self)->Block(static_cast<std::uint32_t>(address));
  }
  static bool OnUnmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* self) {
    auto* e = static_cast<Emulator*>(self);
    std::uint32_t eip = 0;
    Unicorn().reg_read(e->uc_, UC_X86_REG_EIP, &eip);
    const char* what = type == UC_MEM_FETCH_UNMAPPED ? "jumped to" : type == UC_MEM_WRITE_UNMAPPED ? "wrote to" : "read";
    e->Stop(std::string("the stub ") + what + " unmapped memory at " + Hex(address) + " (at " + Hex(eip) + ")");
    return false;
  }
  static void OnInterrupt(uc_engine*, std::uint32_t number, void* self) {
    auto* e = static_cast<Emulator*>(self);
    std::uint32_t eip = 0;
    Unicorn().reg_read(e->uc_, UC_X86_REG_EIP, &eip);
    e->Stop("the stub raised interrupt " + std::to_string(number) + " at " + Hex(eip) +
            " (exceptions are not emulated)");
  }

  void Block(std::uint32_t address) {
    if (++run_.blocks > limits_.blocks) {
      Stop("the stub ran past its budget of " + std::to_string(limits_.blocks) + " blocks");
      return;
    }
    if (address >= kModuleBase && address < kModuleBase + kModuleSize * limits_.modules) {
      Call(address);
      return;
    }
    if (address < base_ || address - base_ >= size_of_image_) return;
    const std::uint32_t rva = address - base_;
    std::uint32_t esp = 0;
    Unicorn().reg_read(uc_, UC_X86_REG_ESP, &esp);
    if (esp != entry_esp_) {
      if (rva >= stub_begin_ && rva < stub_end_) seen_pages_.insert(rva / kPage);
      return;
    }
    // The original entry point: the stack balanced as at the entry, in the
    // image outside the stub's section, or on the first run of a stub page
    // the stub wrote.
    bool entry = rva < stub_begin_ || rva >= stub_end_;
    if (!entry && seen_pages_.insert(rva / kPage).second) {
      const std::uint32_t page = rva / kPage * kPage;
      std::uint8_t now[kPage];
      Unicorn().mem_read(uc_, base_ + page, now, kPage);
      entry = std::memcmp(now, snapshot_.data() + page, kPage) != 0;
    }
    if (!entry) return;
    reached_ = true;
    run_.entry_point = rva;
    Unicorn().emu_stop(uc_);
  }

  void Call(std::uint32_t address) {
    if (address == sentinel_) {
      Stop("the stub returned without reaching the program");
      return;
    }
    const auto function = by_address_.find(address);
    if (function == by_address_.end()) {
      Stop("the stub jumped into a fake module at " + Hex(address));
      return;
    }
    if (++calls_ > limits_.api_calls) {
      Stop("the stub made more than " + std::to_string(limits_.api_calls) + " calls");
      return;
    }
    std::uint32_t esp = 0;
    Unicorn().reg_read(uc_, UC_X86_REG_ESP, &esp);
    const auto arg = [&](int n) { return Read32(esp + 4 + 4 * static_cast<std::uint32_t>(n)); };
    const std::string& name = function->second.name;
    std::uint32_t result = 0;
    if (name == "GetModuleHandleA" || name == "GetModuleHandleW") {
      const std::uint32_t pointer = arg(0);
      if (pointer == 0) {
        result = base_;
      } else {
        auto text = name.back() == 'W' ? WideString(pointer) : CString(pointer);
        std::string module = text ? UpperAscii(*text) : "";
        if (module.size() < 4 || module.substr(module.size() - 4) != ".DLL") module += ".DLL";
        if (module == "KERNEL32.DLL" || imported_.count(module)) result = Module(module).value_or(0);
      }
    } else if (name == "LoadLibraryA" || name == "LoadLibraryW" || name == "LoadLibraryExA") {
      const auto text = name == "LoadLibraryW" ? WideString(arg(0)) : CString(arg(0));
      result = text ? Module(*text).value_or(0) : 0;
    } else if (name == "GetProcAddress") {
      const std::uint32_t module = arg(0), which = arg(1);
      if (module_names_.count(module)) {
        const auto wanted = which < 0x10000 ? std::optional<std::string>("#" + std::to_string(which)) : CString(which, 256);
        if (wanted) result = FunctionAddress(module, *wanted).value_or(0);
      }
    } else if (name == "VirtualAlloc") {
      result = Allocate(arg(0), arg(1));
      if (result == 0 && !run_.error.empty()) return;
    } else if (name == "VirtualFree") {
      result = 1;  // the block stays mapped; its addresses are not handed out again
    } else if (name == "VirtualProtect") {
      if (arg(3)) Write32(arg(3), 0x40);
      result = 1;
    } else if (name == "ExitProcess") {
      Stop("the stub called ExitProcess(" + std::to_string(arg(0)) + ")");
      return;
    } else {
      const Failing* failing = nullptr;
      for (const Failing& f : kFailing)
        if (name == f.name) failing = &f;
      if (!failing) {
        Stop("the stub called " + function->second.module + "!" + name + ", which the emulator does not provide");
        return;
      }
      result = failing->result;
      if (std::find(run_.failed_calls.begin(), run_.failed_calls.end(), name) == run_.failed_calls.end())
        run_.failed_calls.push_back(name);
    }
    Unicorn().reg_write(uc_, UC_X86_REG_EAX, &result);
  }

  std::optional<std::string> WideString(std::uint32_t at) {
    std::string s;
    for (std::size_t i = 0; i < 512; ++i) {
      std::uint16_t unit = 0;
      if (Unicorn().mem_read(uc_, at + 2 * i, &unit, 2) != UC_ERR_OK) return std::nullopt;
      if (unit == 0) return s;
      s += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return std::nullopt;
  }

  std::uint32_t Allocate(std::uint32_t wanted, std::uint32_t size) {
    if (wanted) {
      for (const auto& [at, length] : allocations_)
        if (wanted >= at && wanted - at < length) return wanted;  // committing what was reserved
      if (wanted >= base_ && wanted - base_ < size_of_image_) return wanted;
    }
    const std::uint32_t length = AlignUp(std::max<std::uint32_t>(size, 1), kPage);
    if (allocated_ + length > limits_.allocation || size > limits_.allocation) {
      Stop("the stub asked for more memory than the emulator's cap of " + std::to_string(limits_.allocation >> 20) + " MiB");
      return 0;
    }
    const std::uint32_t at = kAllocationBase + static_cast<std::uint32_t>(allocated_);
    if (Unicorn().mem_map(uc_, at, length, UC_PROT_ALL) != UC_ERR_OK) return 0;
    allocated_ += length;
    allocations_.emplace_back(at, length);
    return at;
  }

  void Start() {
    // The entry: [esp] is a sentinel in the fake kernel32; a DLL's stub is
    // called as DllMain(ImageBase, DLL_PROCESS_ATTACH, 0).
    std::uint32_t esp = kStackTop - 0x40;
    if (characteristics_ & kImageFileDll) {
      for (const std::uint32_t value : {0u, 1u, base_}) {
        esp -= 4;
        Write32(esp, value);
      }
    }
    esp -= 4;
    Write32(esp, sentinel_);
    entry_esp_ = esp;
    Unicorn().reg_write(uc_, UC_X86_REG_ESP, &esp);
    const std::uint32_t ebp = kStackTop - 0x10, ebx = kPeb;
    Unicorn().reg_write(uc_, UC_X86_REG_EBP, &ebp);
    Unicorn().reg_write(uc_, UC_X86_REG_EBX, &ebx);
    uc_hook block, unmapped, interrupt;
    Unicorn().hook_add(uc_, &block, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock), this, 1, 0);
    Unicorn().hook_add(uc_, &unmapped, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&OnUnmapped), this, 1, 0);
    Unicorn().hook_add(uc_, &interrupt, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0);
    const auto started = std::chrono::steady_clock::now();
    const auto timeout = static_cast<std::uint64_t>(limits_.seconds * 1e6);
    const uc_err error = Unicorn().emu_start(uc_, base_ + packed_.EntryPoint(), 0, timeout, 0);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!reached_ && run_.error.empty()) {
      if (error != UC_ERR_OK) run_.error = std::string("the emulator stopped: ") + Unicorn().strerror(error);
      else if (elapsed >= limits_.seconds * 0.99) run_.error = "the stub ran past the time limit of " + std::to_string(static_cast<int>(limits_.seconds)) + " s";
      else run_.error = "the stub stopped before reaching the program";
    }
    if (reached_) Dump();
  }

  // The image from memory, as a file: the original headers with each
  // section's raw data at its RVA, sized as in memory.
  void Dump() {
    std::vector<std::uint8_t>& out = run_.image;
    out.resize(size_of_image_);
    Unicorn().mem_read(uc_, base_, out.data(), out.size());
    const ByteReader file = packed_.FileBytes();
    const PeHeaderLayout& layout = packed_.Headers();
    const std::uint64_t table_end = layout.Section(static_cast<std::uint32_t>(packed_.Sections().size()));
    if (table_end > out.size() || !file.Contains(0, table_end)) {
      out.clear();
      run_.error = "its headers do not fit its image";
      return;
    }
    std::copy(file.data().begin(), file.data().begin() + static_cast<std::ptrdiff_t>(table_end), out.begin());
    for (std::size_t i = 0; i < packed_.Sections().size(); ++i) {
      const PeImage::SectionHeader& s = packed_.Sections()[i];
      const std::uint64_t at = layout.Section(static_cast<std::uint32_t>(i));
      const std::uint32_t size = std::min<std::uint32_t>(AlignUp(std::max(s.virtual_size, s.raw_size), kPage),
                                                         s.virtual_address < size_of_image_ ? size_of_image_ - s.virtual_address : 0);
      CoffSection header;
      std::memcpy(&header, out.data() + at, sizeof header);
      header.virtual_size = size;
      header.size_of_raw_data = size;
      header.pointer_to_raw_data = s.virtual_address;
      std::memcpy(out.data() + at, &header, sizeof header);
    }
  }

  const PeImage& packed_;
  const EmulationLimits& limits_;
  uc_engine* uc_ = nullptr;
  StubRun run_;
  std::uint32_t base_ = 0, size_of_image_ = 0, stub_begin_ = 0, stub_end_ = 0, entry_esp_ = 0, sentinel_ = 0;
  std::uint16_t characteristics_ = 0;
  bool reached_ = false;
  std::vector<std::uint8_t> snapshot_;
  std::set<std::uint32_t> seen_pages_;
  std::map<std::string, std::uint32_t> modules_;
  std::map<std::uint32_t, std::string> module_names_;
  std::set<std::string> imported_;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> functions_;
  std::map<std::uint32_t, std::uint32_t> function_counts_;
  std::map<std::uint32_t, Function> by_address_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> allocations_;
  std::uint64_t allocated_ = 0;
  std::uint64_t calls_ = 0;
};

}  // namespace

StubRun RunUnpackingStub(const PeImage& packed, const EmulationLimits& limits) { return Emulator(packed, limits).Run(); }

}  // namespace formdig
