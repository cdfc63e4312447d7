#include "code/disassembler.h"

#include "platform/shared_library.h"

namespace formdig {

namespace {

// Capstone is loaded when code is first read, not when the program
// starts: its tables cost every command's start otherwise.
struct CapstoneApi {
  decltype(&cs_open) open = nullptr;
  decltype(&cs_option) option = nullptr;
  decltype(&cs_malloc) malloc_insn = nullptr;
  decltype(&cs_free) free_insn = nullptr;
  decltype(&cs_disasm_iter) disasm_iter = nullptr;
  decltype(&cs_regs_access) regs_access = nullptr;
  decltype(&cs_insn_group) insn_group = nullptr;
  decltype(&cs_close) close = nullptr;
  bool loaded = false;
};

const CapstoneApi& Capstone() {
  static const CapstoneApi api = [] {
    CapstoneApi a;
    const SharedLibrary library("libcapstone.so.4");
    a.loaded = library.Load(a.open, "cs_open") && library.Load(a.option, "cs_option") &&
               library.Load(a.malloc_insn, "cs_malloc") && library.Load(a.free_insn, "cs_free") &&
               library.Load(a.disasm_iter, "cs_disasm_iter") && library.Load(a.regs_access, "cs_regs_access") &&
               library.Load(a.insn_group, "cs_insn_group") && library.Load(a.close, "cs_close");
    return a;
  }();
  return api;
}

}  // namespace

int CanonicalRegister(unsigned reg) {
  switch (reg) {
    case X86_REG_AL: case X86_REG_AH: case X86_REG_AX: case X86_REG_EAX: case X86_REG_RAX: return 0;
    case X86_REG_CL: case X86_REG_CH: case X86_REG_CX: case X86_REG_ECX: case X86_REG_RCX: return 1;
    case X86_REG_DL: case X86_REG_DH: case X86_REG_DX: case X86_REG_EDX: case X86_REG_RDX: return 2;
    case X86_REG_BL: case X86_REG_BH: case X86_REG_BX: case X86_REG_EBX: case X86_REG_RBX: return 3;
    case X86_REG_SPL: case X86_REG_SP: case X86_REG_ESP: case X86_REG_RSP: return 4;
    case X86_REG_BPL: case X86_REG_BP: case X86_REG_EBP: case X86_REG_RBP: return 5;
    case X86_REG_SIL: case X86_REG_SI: case X86_REG_ESI: case X86_REG_RSI: return 6;
    case X86_REG_DIL: case X86_REG_DI: case X86_REG_EDI: case X86_REG_RDI: return 7;
    case X86_REG_R8B: case X86_REG_R8W: case X86_REG_R8D: case X86_REG_R8: return 8;
    case X86_REG_R9B: case X86_REG_R9W: case X86_REG_R9D: case X86_REG_R9: return 9;
    case X86_REG_R10B: case X86_REG_R10W: case X86_REG_R10D: case X86_REG_R10: return 10;
    case X86_REG_R11B: case X86_REG_R11W: case X86_REG_R11D: case X86_REG_R11: return 11;
    case X86_REG_R12B: case X86_REG_R12W: case X86_REG_R12D: case X86_REG_R12: return 12;
    case X86_REG_R13B: case X86_REG_R13W: case X86_REG_R13D: case X86_REG_R13: return 13;
    case X86_REG_R14B: case X86_REG_R14W: case X86_REG_R14D: case X86_REG_R14: return 14;
    case X86_REG_R15B: case X86_REG_R15W: case X86_REG_R15D: case X86_REG_R15: return 15;
    default: return -1;
  }
}

Disassembler::Disassembler(bool is64) : is64_(is64) {
  const CapstoneApi& api = Capstone();
  if (!api.loaded) {
    error_ = DisassemblerError::NotLoaded;
    return;
  }
  if (api.open(CS_ARCH_X86, is64 ? CS_MODE_64 : CS_MODE_32, &handle_) != CS_ERR_OK) {
    handle_ = 0;
    error_ = DisassemblerError::NotStarted;
    return;
  }
  api.option(handle_, CS_OPT_DETAIL, CS_OPT_ON);
  insn_ = api.malloc_insn(handle_);
  if (!insn_) error_ = DisassemblerError::NotStarted;
}

Disassembler::~Disassembler() {
  const CapstoneApi& api = Capstone();
  if (insn_) api.free_insn(insn_, 1);
  if (handle_) api.close(&handle_);
}

std::optional<Insn> Disassembler::Decode(const std::uint8_t* bytes, std::size_t left, std::uint64_t address) const {
  if (error_ != DisassemblerError::None) return std::nullopt;
  const CapstoneApi& api = Capstone();
  if (!api.disasm_iter(handle_, &bytes, &left, &address, insn_)) return std::nullopt;
  const cs_insn* insn = insn_;
  Insn d;
  d.address = insn->address;
  d.size = insn->size;
  d.id = insn->id;
  static const char* hex = "0123456789abcdef";
  d.bytes.reserve(2u * insn->size);
  for (std::uint16_t i = 0; i < insn->size; ++i) {
    d.bytes += hex[insn->bytes[i] >> 4];
    d.bytes += hex[insn->bytes[i] & 15];
  }
  d.text = insn->mnemonic;
  if (insn->op_str[0]) {
    d.text += ' ';
    d.text += insn->op_str;
  }
  d.x86 = insn->detail->x86;
  cs_regs read{}, written{};
  std::uint8_t read_count = 0, write_count = 0;
  if (api.regs_access(handle_, insn, read, &read_count, written, &write_count) == CS_ERR_OK) {
    for (std::uint8_t i = 0; i < write_count; ++i)
      if (const int reg = CanonicalRegister(written[i]); reg >= 0) d.writes.push_back(reg);
  }
  const bool is_call = api.insn_group(handle_, insn, X86_GRP_CALL);
  const bool is_jump = api.insn_group(handle_, insn, X86_GRP_JUMP);
  const bool is_ret = api.insn_group(handle_, insn, X86_GRP_RET) || insn->id == X86_INS_HLT || insn->id == X86_INS_INT3 ||
                      insn->id == X86_INS_UD2;
  d.call = is_call;
  d.jump = is_jump;
  d.conditional = is_jump && insn->id != X86_INS_JMP;
  if ((is_call || is_jump) && d.x86.op_count == 1 && d.x86.operands[0].type == X86_OP_IMM)
    d.target = static_cast<std::uint64_t>(d.x86.operands[0].imm) & (is64_ ? ~0ull : 0xFFFFFFFFull);
  d.falls_through = !is_ret && !(is_jump && !d.conditional);
  return d;
}

}  // namespace formdig
