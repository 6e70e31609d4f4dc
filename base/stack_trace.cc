#include "base/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/safe_strerror.h"

namespace {

// Reads the symbol tables of one mapped object file. The file is mapped
// read-only for the lifetime of the reader; every offset and size taken from
// it is checked against the mapping before use.
class ElfSymbolReader {
 public:
  explicit ElfSymbolReader(const char* path) : data_(NULL), size_(0) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = mmap(NULL, static_cast<size_t>(st.st_size), PROT_READ,
                     MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    close(fd);
  }
  ~ElfSymbolReader() {
    if (data_ != NULL) munmap(const_cast<char*>(data_), size_);
  }
  ElfSymbolReader(const ElfSymbolReader&) = delete;
  ElfSymbolReader& operator=(const ElfSymbolReader&) = delete;

  // Finds the function whose code covers |addr| (an address as linked, before
  // relocation). The full symbol table names static functions too; the
  // dynamic one serves when the file was stripped.
  bool FindFunction(ElfW(Addr) addr, std::string* name) const {
    const ElfW(Ehdr)* ehdr = Header();
    if (ehdr == NULL) return false;
    return FindInTable(ehdr, SHT_SYMTAB, addr, name) ||
           FindInTable(ehdr, SHT_DYNSYM, addr, name);
  }

 private:
  bool InBounds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  const ElfW(Ehdr)* Header() const {
    if (data_ == NULL || !InBounds(0, sizeof(ElfW(Ehdr)))) return NULL;
    const ElfW(Ehdr)* ehdr = reinterpret_cast<const ElfW(Ehdr)*>(data_);
    if (memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 ||
        ehdr->e_ident[EI_CLASS] != ELFCLASS64 ||
        ehdr->e_shentsize != sizeof(ElfW(Shdr)) ||
        !InBounds(ehdr->e_shoff,
                  static_cast<uint64_t>(ehdr->e_shnum) * sizeof(ElfW(Shdr)))) {
      return NULL;
    }
    return ehdr;
  }

  bool FindInTable(const ElfW(Ehdr)* ehdr, ElfW(Word) type, ElfW(Addr) addr,
                   std::string* name) const {
    const ElfW(Shdr)* sections =
        reinterpret_cast<const ElfW(Shdr)*>(data_ + ehdr->e_shoff);
    for (int i = 0; i < ehdr->e_shnum; ++i) {
      const ElfW(Shdr)& symtab = sections[i];
      if (symtab.sh_type != type || symtab.sh_link >= ehdr->e_shnum) continue;
      const ElfW(Shdr)& strtab = sections[symtab.sh_link];
      if (!InBounds(symtab.sh_offset, symtab.sh_size) ||
          !InBounds(strtab.sh_offset, strtab.sh_size)) {
        continue;
      }
      const ElfW(Sym)* syms =
          reinterpret_cast<const ElfW(Sym)*>(data_ + symtab.sh_offset);
      const char* strings = data_ + strtab.sh_offset;
      size_t count = symtab.sh_size / sizeof(ElfW(Sym));
      for (size_t j = 0; j < count; ++j) {
        const ElfW(Sym)& sym = syms[j];
        int sym_type = ELF64_ST_TYPE(sym.st_info);
        if ((sym_type != STT_FUNC && sym_type != STT_GNU_IFUNC) ||
            sym.st_shndx == SHN_UNDEF || sym.st_size == 0 ||
            addr < sym.st_value || addr - sym.st_value >= sym.st_size ||
            sym.st_name >= strtab.sh_size) {
          continue;
        }
        const char* str = strings + sym.st_name;
        size_t max_len = strtab.sh_size - sym.st_name;
        size_t len = strnlen(str, max_len);
        if (len == 0 || len == max_len) continue;  // empty or unterminated
        name->assign(str, len);
        return true;
      }
    }
    return false;
  }

  const char* data_;
  size_t size_;
};

// Writes the demangled form of |mangled| (or |mangled| itself when it is not
// a C++ name) into |out|.
void Demangle(const char* mangled, char* out, size_t out_size) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, NULL, NULL, &status);
  snprintf(out, out_size, "%s",
           (status == 0 && demangled != NULL) ? demangled : mangled);
  free(demangled);
}

// The readers opened while naming one trace, by loaded object: most frames
// share a few objects, and each file is mapped once rather than per frame.
typedef std::map<const struct link_map*, std::unique_ptr<ElfSymbolReader>>
    ReaderCache;

// Names the function containing |pc| into |out|, demangled. Returns false
// when no symbol covers |pc|.
bool Symbolize(const void* pc, ReaderCache* readers, char* out,
               size_t out_size) {
  Dl_info info;
  struct link_map* map = NULL;
  if (dladdr1(pc, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return false;
  }
  if (map != NULL) {
    std::unique_ptr<ElfSymbolReader>& reader = (*readers)[map];
    if (reader == NULL) {
      // The main program's link map has an empty name.
      const char* path = (map->l_name != NULL && map->l_name[0] != '\0')
                             ? map->l_name
                             : "/proc/self/exe";
      reader.reset(new ElfSymbolReader(path));
    }
    std::string name;
    ElfW(Addr) linked = reinterpret_cast<ElfW(Addr)>(pc) - map->l_addr;
    if (reader->FindFunction(linked, &name)) {
      Demangle(name.c_str(), out, out_size);
      return true;
    }
  }
  // Objects without a readable file (the vDSO, say): the loader's own lookup
  // of the dynamic symbols.
  if (info.dli_sname == NULL) return false;
  Demangle(info.dli_sname, out, out_size);
  return true;
}

// One line per frame; sets |*any_symbolized| when at least one frame was
// named.
std::vector<std::string> FrameLines(void* const* trace, int count,
                                    bool* any_symbolized) {
  std::vector<std::string> lines;
  ReaderCache readers;
  *any_symbolized = false;
  for (int i = 0; i < count; ++i) {
    // A return address may lie just past the end of the calling function
    // (after a call to a function that never returns); one byte back is
    // always inside the call instruction.
    const char* pc = static_cast<const char*>(trace[i]);
    char symbol[1024];
    char line[1024 + 32];
    if (Symbolize(pc - 1, &readers, symbol, sizeof(symbol))) {
      snprintf(line, sizeof(line), "%s [%p]", symbol, trace[i]);
      *any_symbolized = true;
    } else {
      snprintf(line, sizeof(line), "%p", trace[i]);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

StackTrace::StackTrace() {
  int count = backtrace(trace_, MAX_TRACES);
  count_ = count > 0 ? count : 0;
}

const void* const* StackTrace::Addresses(int* count) const {
  *count = count_;
  return count_ > 0 ? trace_ : NULL;
}

void StackTrace::OutputToStream(std::ostream* os) const {
  bool any_symbolized;
  std::vector<std::string> lines = FrameLines(trace_, count_, &any_symbolized);
  if (any_symbolized) {
    (*os) << "Backtrace:\n";
  } else {
    (*os) << "Unable get symbols for backtrace (" << safe_strerror(errno)
          << "). Dumping raw addresses in trace:\n";
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    (*os) << "\t" << lines[i] << "\n";
  }
}

void StackTrace::PrintBacktrace() const {
  fflush(stderr);
  bool any_symbolized;
  std::vector<std::string> lines = FrameLines(trace_, count_, &any_symbolized);
  for (size_t i = 0; i < lines.size(); ++i) {
    fprintf(stderr, "\t%s\n", lines[i].c_str());
  }
  fflush(stderr);
}
