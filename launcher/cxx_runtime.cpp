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
//   none left) and the unwinder's list of registered exception tables, both
//   used by every throw. libgcc's own are built on Win32 semaphores and
//   bring MinGW's thread-local storage callbacks with them. Both threads
//   may raise at once, so these do exclude: a lock word taken by an
//   interlocked exchange, waited for by yielding the processor. They are
//   held for the few instructions of an allocation or a table lookup.
#include <windows.h>

#include <cxxabi.h>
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
