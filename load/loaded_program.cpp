/*
 * Builds one program object from a file or from bytes, choosing between two routes by the leading
 * content. ELF and Mach-O input is read into a container whose resource tree may be extended with
 * .lrs forms; PE input is parsed and then unpacked if a packer shows. Either route ends with the
 * resource tree, its index and the entry point referring to the recovered program where there is
 * one. Memory is laid out later, on first request, from whichever source the unpacking state
 * selects.
 */
#include "load/loaded_program.h"

#include "emulate/stub_emulator.h"
#include "load/lrs_forms.h"
#include "platform/unicode.h"
#include "unpack/packer_signatures.h"

namespace formdig {

// A file that cannot be opened answers false, and a true answer promises only the signature:
// loading may still fail.
bool IsProgramFile(const std::string& path) {
  const auto file = MappedFile::Open(path);
  return file && (HasPeSignature((*file)->Bytes()) || IsNonWindowsProgram((*file)->Bytes()));
}

Expected<std::shared_ptr<const LoadedProgram>> LoadedProgram::Open(const std::string& path, const LoadOptions& options) {
  auto file = MappedFile::Open(path);
  if (!file) return file.error();
  return Load(std::move(*file), options);
}

Expected<std::shared_ptr<const LoadedProgram>> LoadedProgram::FromBytes(std::vector<std::uint8_t> bytes,
                                                                        const LoadOptions& options) {
  return Load(MappedFile::FromBytes(std::move(bytes)), options);
}

Expected<std::shared_ptr<const LoadedProgram>> LoadedProgram::Load(std::unique_ptr<MappedFile> file,
                                                                   const LoadOptions& options) {
  if (IsNonWindowsProgram(file->Bytes())) {
    auto native = ReadNonWindowsProgram(file->Bytes());
    if (!native) return native.error();
    std::shared_ptr<LoadedProgram> program(new LoadedProgram());
    program->native_file_ = std::move(file);
    program->native_ = std::move(*native);
    // Forms of .lrs include files sit among the program's constants.
    for (auto& [name, stream] : LrsForms(*program->native_)) {
      ResourceTree& tree = program->native_->resources;
      const ResourceId type{false, RT_RCDATA, {}}, id{true, 0, Utf8ToUtf16(name)};
      // A resource already in the tree wins over a constant of the same name, and of two constants
      // with one name the first is kept.
      if (tree.FindName(RT_RCDATA, name)) continue;
      tree.Insert(type, id, 0).SetData(std::move(stream));
      if (program->native_->resources_from.empty()) program->native_->resources_from = "Lazarus .lrs constants";
    }
    program->resources_ = &program->native_->resources;
    // The index is built after the last insertion, so that the added forms can be found by name.
    program->built_index_ = ResourceIndex(program->native_->resources);
    program->index_ = &program->built_index_;
    const std::uint64_t base = program->MemoryBase();
    const std::uint64_t entry = program->native_->entry;
    // Stored relative to the lowest segment: entry 0x401000 with base 0x400000 gives 0x1000. An
    // entry below the base, or too far above it for 32 bits, leaves 0.
    if (entry >= base && entry - base <= 0xFFFFFFFFu) program->entry_point_ = static_cast<std::uint32_t>(entry - base);
    return std::shared_ptr<const LoadedProgram>(std::move(program));
  }
  auto image = PeImage::Parse(std::move(file));
  if (!image) return image.error();
  return Load(std::move(*image), options);
}

std::string LoadedProgram::Kind() const {
  if (native_) return native_->kind;
  return file_->Is64() ? "pe32+" : "pe32";
}

bool LoadedProgram::IsLibrary() const {
  if (native_) return native_->library;
  return (file_->Characteristics() & kImageFileDll) != 0;
}

// Segments that take no memory are skipped, since an empty one at address 0 would drag the base
// down to 0. With no segment left the base is 0.
std::uint64_t LoadedProgram::MemoryBase() const {
  if (!native_) return 0;
  std::uint64_t base = UINT64_MAX;
  for (const ProgramSegment& s : native_->segments)
    if (s.memory_size) base = std::min(base, s.address);
  return base == UINT64_MAX ? 0 : base;
}

std::shared_ptr<const LoadedProgram> LoadedProgram::Load(std::unique_ptr<PeImage> file, const LoadOptions& options) {
  std::shared_ptr<LoadedProgram> program(new LoadedProgram());
  program->file_ = std::move(file);
  // The file's own values go in first; Unpack then replaces them with the recovered ones where it
  // finds any.
  program->time_stamp_ = program->file_->TimeDateStamp();
  program->entry_point_ = program->file_->EntryPoint();
  program->Unpack(options);
  const PeImage& own = program->emulated_ ? *program->emulated_ : *program->file_;
  program->resources_ = &own.Resources();
  program->index_ = &own.ResourceLookup();
  // Static unpacking yields a bare tree rather than a second PE image, so the pointers chosen
  // above, which lead to the packed file, are redirected to the members Unpack filled.
  if (program->how_ == Unpacking::StaticUpx) {
    program->resources_ = &program->upx_tree_;
    program->index_ = &program->built_index_;
  }
  return program;
}

void LoadedProgram::Unpack(const LoadOptions& options) {
  const PeImage& file = *file_;
  if (!ShowsUpx(file)) {
    packing_.kind = OtherPacker(file);
    packing_.packer = PackerName(packing_.kind);
    // Protectors' stubs are not run.
    if (options.unpack && options.emulation && packing_.kind != Packer::None && !IsProtector(packing_.kind)) Emulate();
    return;
  }
  packing_.kind = Packer::Upx;
  packing_.packer = PackerName(Packer::Upx);
  if (!options.unpack) return;
  // A failed emulation falls through to the static unpacker, whose method or error then overwrites
  // the detail Emulate left.
  if (options.emulate_upx && options.emulation && Emulate()) return;
  upx_ = UnpackUpx(file);
  if (!upx_.error.empty()) {
    packing_.detail = upx_.error;
    return;
  }
  packing_.unpacked = true;
  packing_.detail = upx_.method;
  how_ = Unpacking::StaticUpx;
  time_stamp_ = upx_.time_stamp;
  // Zero means no entry point was recovered, and the packed file's stays.
  if (upx_.entry_point) entry_point_ = upx_.entry_point;
  upx_tree_ = UpxResources(file, upx_);
  built_index_ = ResourceIndex(upx_tree_);
}

// Only the detail text changes on failure; the image, the flags and the unpacking state are set
// once the dump has parsed, so the caller can still try another way.
bool LoadedProgram::Emulate() {
  StubRun run = RunUnpackingStub(*file_);
  if (!run.error.empty()) {
    packing_.detail = "emulating its unpacker failed: " + run.error;
    return false;
  }
  // The dump still carries the packer's sections: read as it stands.
  auto image = PeImage::Parse(MappedFile::FromBytes(std::move(run.image)));
  if (!image) {
    packing_.detail = "emulating its unpacker gave no image";
    return false;
  }
  packing_.unpacked = true;
  packing_.emulated = true;
  // These calls did not stop the stub, so the program counts as unpacked and their names are only
  // passed on in the note.
  if (!run.failed_calls.empty()) {
    packing_.detail = "calls answered with a failure:";
    for (const std::string& name : run.failed_calls) packing_.detail += " " + name;
  }
  emulated_ = std::move(*image);
  if (run.entry_point) entry_point_ = run.entry_point;
  how_ = Unpacking::Emulated;
  return true;
}

std::string LoadedProgram::PackingNote() const {
  const PackInfo& p = packing_;
  if (p.packer.empty()) return {};
  // Tested before the plain unpacked case because emulation sets both flags.
  if (p.emulated) return "packed with " + p.packer + ", unpacked in an emulator" + (p.detail.empty() ? "" : " (" + p.detail + ")");
  if (p.unpacked) return "packed with " + p.packer + " (" + p.detail + "), unpacked in memory";
  if (!p.detail.empty()) return "packed with " + p.packer + ", but " + p.detail + "; its forms cannot be read";
  return "packed with " + p.packer + "; its forms are compressed and cannot be read; unpack it first";
}

const ProgramMemory& LoadedProgram::Memory() const {
  // Threads sharing the program may ask at once: one builds the memory while the others wait, and
  // later calls return the same object.
  std::call_once(memory_once_, [this] {
    if (native_) {
      memory_ = ProgramMemory::OfSegments(native_->segments, MemoryBase(), native_->is64);
      return;
    }
    switch (how_) {
      case Unpacking::Emulated: memory_ = ProgramMemory::OfDump(*emulated_); break;
      case Unpacking::StaticUpx: memory_ = ProgramMemory::OfUpx(upx_, Is64()); break;
      case Unpacking::None:
        // No unpacking took place, so UPX here means that it was switched off, with an empty
        // detail, or that it failed, with the reason in the detail.
        if (packing_.kind == Packer::Upx) {
          memory_ = ProgramMemory::Unreadable("packed with UPX, but " + (packing_.detail.empty() ? std::string("it was not unpacked") : packing_.detail), Is64());
        } else if (!packing_.packer.empty()) {
          memory_ = ProgramMemory::Unreadable("packed with " + packing_.packer + "; its code is compressed", Is64());
        } else {
          memory_ = ProgramMemory::OfFile(*file_);
        }
    }
  });
  return *memory_;
}

}  // namespace formdig
