// The parts of the C++ runtime that the launcher defines itself, so that the
// static link takes nothing from libstdc++ that a GUI program without a
// console cannot use. Linked into the launcher only; kitpack keeps the
// library's own.
//
// - The terminate handler. libstdc++'s default one prints the type of the
//   exception in flight, demangled, to stderr and then aborts; stderr goes
//   nowhere in a GUI program, and the demangler is large. Ours only
//   aborts. Every error the launcher raises is caught in WinMain and shown
//   in its own report, so terminate means a fault of the program itself.
//
// - The std::__throw_* functions, through which the library's templates
//   (std::string, std::allocator, ...) raise their errors. The library's own
//   ones live in one object file with the string-carrying std::logic_error
//   and std::runtime_error families, which bring a second string
//   implementation, its instantiations and std::random_device along. Here
//   the out-of-memory errors keep their standard classes, which
//   the launcher reports as such ("Zu wenig Arbeitsspeicher."); every other
//   one throws LibraryError, a std::exception with the library's text,
//   which the launcher reports like any unexpected exception, as it did the
//   standard classes.
//
// Every one of the functions is defined, so that nothing can draw the
// library's object file in again: a reference to one left out would bring
// it, and its second definitions would stop the link.
//
// - The exception-handling globals (the C++ ABI's __cxa_eh_globals: the
//   exceptions caught and not yet finished, the count of those thrown and
//   not yet caught). The library keeps them per thread, in thread-local
//   storage that MinGW emulates with code of its own. The launcher has two
//   threads at most (the launch sequence and the installer's decode), so it
//   keeps a set for each of two threads, taken by a thread id on its first
//   use; should a third thread ever raise, the program aborts rather than
//   mix two threads' exceptions.
//
// - The mutexes of libgcc's thread layer: the exception allocator's
//   emergency pool (the memory an exception is made in when the heap has
//   none left), used by every throw. libgcc's own are built on Win32
//   semaphores and bring MinGW's thread-local storage callbacks with them.
//   Both threads may raise at once, so these do exclude: a lock word taken
//   by an interlocked exchange, waited for by yielding the processor. They
//   are held for the few instructions of an allocation.
//
// - The unwinder's lookup of the frame description of a code address (at
//   the end of this file), in place of libgcc's registry of frame tables.
#include <windows.h>

#include <cxxabi.h>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>  // declares the std::__throw_* functions

namespace {

class LibraryError : public std::exception {
 public:
  explicit LibraryError(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_; }

 private:
  const char* text_;
};

[[noreturn]] [[gnu::noinline]] void RaiseLibraryError(const char* text) {
  throw LibraryError(text);
}

}  // namespace

namespace __gnu_cxx {

void __verbose_terminate_handler() {
  std::abort();
}

}  // namespace __gnu_cxx

namespace std {

void __throw_bad_alloc() {
  throw bad_alloc();
}
void __throw_bad_array_new_length() {
  throw bad_array_new_length();
}

void __throw_bad_cast() {
  RaiseLibraryError("std::bad_cast");
}
void __throw_bad_typeid() {
  RaiseLibraryError("std::bad_typeid");
}
void __throw_bad_exception() {
  RaiseLibraryError("std::bad_exception");
}
void __throw_logic_error(const char* text) {
  RaiseLibraryError(text);
}
void __throw_domain_error(const char* text) {
  RaiseLibraryError(text);
}
void __throw_invalid_argument(const char* text) {
  RaiseLibraryError(text);
}
void __throw_length_error(const char* text) {
  RaiseLibraryError(text);
}
void __throw_out_of_range(const char* text) {
  RaiseLibraryError(text);
}
// The format stays unfilled: nothing shows the text.
void __throw_out_of_range_fmt(const char* format, ...) {
  RaiseLibraryError(format);
}
void __throw_runtime_error(const char* text) {
  RaiseLibraryError(text);
}
void __throw_range_error(const char* text) {
  RaiseLibraryError(text);
}
void __throw_overflow_error(const char* text) {
  RaiseLibraryError(text);
}
void __throw_underflow_error(const char* text) {
  RaiseLibraryError(text);
}

}  // namespace std

// The layout the C++ ABI gives it; cxxabi.h only declares it.
struct __cxxabiv1::__cxa_eh_globals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

namespace {

// One set of globals per thread, for two threads.
struct EhSlot {
  volatile LONG thread;  // the id of the thread that took it, 0 while free
  __cxxabiv1::__cxa_eh_globals globals;
};
// Zero until taken: kept out of the file, as .bss.
[[gnu::section(".bss")]] EhSlot ehSlots[2];

}  // namespace

extern "C" __cxxabiv1::__cxa_eh_globals* __cxa_get_globals() noexcept {
  const auto thread = static_cast<LONG>(GetCurrentThreadId());
  for (EhSlot& slot : ehSlots) {
    if (slot.thread == thread) return &slot.globals;
  }
  for (EhSlot& slot : ehSlots) {
    if (InterlockedCompareExchange(&slot.thread, thread, 0) == 0) return &slot.globals;
  }
  std::abort();
}

// The same lookup: there is no cheaper one.
extern "C" __cxxabiv1::__cxa_eh_globals* __cxa_get_globals_fast() noexcept
    __attribute__((alias("__cxa_get_globals")));

// The mutex as libgcc's thread layer lays it out: a counter (its
// initialiser sets -1) and a semaphore handle, which stays unused. Here the
// counter is the lock word: 1 held, any other value free, so that a mutex
// initialised by either layer's rule works.
struct GthrMutex {
  volatile LONG counter;
  void* sema;
};

extern "C" {
void __gthr_win32_mutex_init_function(void* mutex) {
  static_cast<GthrMutex*>(mutex)->counter = 0;
  static_cast<GthrMutex*>(mutex)->sema = nullptr;
}
int __gthr_win32_mutex_lock(void* mutex) {
  volatile LONG& word = static_cast<GthrMutex*>(mutex)->counter;
  for (;;) {
    const LONG seen = word;
    if (seen != 1 && InterlockedCompareExchange(&word, 1, seen) == seen) return 0;
    SwitchToThread();
  }
}
int __gthr_win32_mutex_unlock(void* mutex) {
  InterlockedExchange(&static_cast<GthrMutex*>(mutex)->counter, 0);
  return 0;
}
void __gthr_win32_mutex_destroy(void*) {}
}

// - The unwinder's lookup of a code address's frame description (FDE).
//   libgcc's keeps a registry of any number of modules' tables, sorts each
//   table on the first throw into a search array allocated for it, and
//   locks all of that with Win32 semaphores; it is the second largest part
//   of the runtime. The launcher is one module whose start-up registers one
//   table, its own .eh_frame, once: the lookup walks that table from its
//   start. A throw is a fatal error's way out, so a walk per frame costs
//   nothing that counts. The table is only read, so both threads may walk
//   it at once.

namespace {

// The table the start-up registered: CIEs and FDEs, each a 4-byte length
// and the record, ended by a length of 0.
const unsigned char* ehFrameTable = nullptr;

std::uint32_t Read32(const unsigned char* p) {
  std::uint32_t value;
  __builtin_memcpy(&value, p, sizeof value);
  return value;
}

unsigned long ReadUleb(const unsigned char*& p) {
  unsigned long value = 0;
  unsigned shift = 0;
  unsigned char byte;
  do {
    byte = *p++;
    value |= static_cast<unsigned long>(byte & 0x7F) << shift;
    shift += 7;
  } while (byte & 0x80);
  return value;
}

// The DWARF pointer encodings the compiler gives 32-bit code: 4 bytes,
// absolute or relative to the field itself (pcrel), and 2 bytes for
// completeness. Returns false for any other.
bool ReadEncoded(unsigned encoding, const unsigned char*& p, std::uintptr_t& value) {
  const unsigned char* field = p;
  switch (encoding & 0x0F) {
    case 0x00:  // absptr
    case 0x03:  // udata4
    case 0x0B:  // sdata4
      value = Read32(p);
      p += 4;
      break;
    case 0x02:  // udata2
    case 0x0A:  // sdata2
      value = static_cast<std::uint16_t>(p[0] | p[1] << 8);
      if (encoding & 0x08) value = static_cast<std::uintptr_t>(static_cast<std::int16_t>(value));
      p += 2;
      break;
    default:
      return false;
  }
  switch (encoding & 0x70) {
    case 0x00:
      return true;
    case 0x10:  // pcrel
      value += reinterpret_cast<std::uintptr_t>(field);
      return true;
    default:
      return false;
  }
}

// The encoding of the code addresses in the FDEs of `cie` (its 'R'
// augmentation; absolute without one), or -1 when it cannot be read.
int FdeEncoding(const unsigned char* cie) {
  const unsigned char version = cie[8];
  const char* augmentation = reinterpret_cast<const char*>(cie + 9);
  const unsigned char* p = cie + 9 + __builtin_strlen(augmentation) + 1;
  if (augmentation[0] != 'z') return augmentation[0] == '\0' ? 0x00 : -1;
  ReadUleb(p);  // code alignment
  ReadUleb(p);  // data alignment (signed, skipped alike)
  if (version == 1) {
    ++p;  // return address column
  } else {
    ReadUleb(p);
  }
  ReadUleb(p);  // augmentation data length
  for (const char* a = augmentation + 1; *a != '\0'; ++a) {
    switch (*a) {
      case 'R':
        return *p;
      case 'L':
        ++p;
        break;
      case 'P': {
        const unsigned encoding = *p++;
        std::uintptr_t personality;
        // Its value is not needed here; only its size, and the encoding
        // without indirection.
        if (!ReadEncoded(encoding & 0x7F, p, personality)) return -1;
        break;
      }
      case 'S':
        break;
      default:
        return -1;
    }
  }
  return 0x00;
}

}  // namespace

// The bases of relative pointer encodings the unwinder asks for: none of
// them is used by 32-bit Windows code, as in libgcc's registry for a module
// registered without them.
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};

extern "C" {

// Called by the start-up (crtbegin.o) with its module's table.
void __register_frame_info(const void* begin, void*) {
  ehFrameTable = static_cast<const unsigned char*>(begin);
}

void* __deregister_frame_info(const void*) {
  ehFrameTable = nullptr;
  return nullptr;
}

const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases) {
  const auto address = reinterpret_cast<std::uintptr_t>(pc);
  const unsigned char* lastCie = nullptr;
  int encoding = -1;
  for (const unsigned char* record = ehFrameTable; record;) {
    const std::uint32_t length = Read32(record);
    if (length == 0 || length == 0xFFFFFFFF) break;
    const std::uint32_t cieOffset = Read32(record + 4);
    if (cieOffset != 0) {
      const unsigned char* cie = record + 4 - cieOffset;
      if (cie != lastCie) {
        lastCie = cie;
        encoding = FdeEncoding(cie);
      }
      const unsigned char* p = record + 8;
      std::uintptr_t begin, range;
      // A function the link dropped keeps its FDE with a start of 0.
      if (encoding >= 0 && ReadEncoded(encoding, p, begin) &&
          ReadEncoded(encoding & 0x0F, p, range) && begin != 0 && address >= begin &&
          address - begin < range) {
        bases->tbase = nullptr;
        bases->dbase = nullptr;
        bases->func = reinterpret_cast<void*>(begin);
        return record;
      }
    }
    record += 4 + length;
  }
  return nullptr;
}

}  // extern "C"
