// The launcher's own pieces of the C++ runtime (launcher/cxx_runtime.cpp),
// linked into a console program of their own and run under Wine:
//
//   cxx_runtime_check errors     the library's errors arrive as the launcher
//                                reports them, and exceptions keep their
//                                bookkeeping; one line per check, exit 0
//                                when all hold
//   cxx_runtime_check terminate  std::terminate ends the program as abort()
//                                does (exit code 3), printing nothing of its own
//   cxx_runtime_check threads    two threads raising and catching at once,
//                                many times, each with its own bookkeeping;
//                                exit 0 when all hold
//   cxx_runtime_check third      an exception on a third thread ends the
//                                program (exit code 3) rather than share
//                                another thread's bookkeeping
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

namespace {

int failures = 0;

void Check(bool holds, const char* what) {
  std::printf("%s: %s\n", holds ? "ok" : "FAIL", what);
  if (!holds) ++failures;
}

// What the launcher's WinMain makes of an exception: its own classes are
// not involved here, so it is either "out of memory" or "unexpected".
enum class Report { OutOfMemory, Unexpected, None };

template <class F>
Report ReportOf(F&& f, std::string* text = nullptr) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    return Report::OutOfMemory;
  } catch (const std::exception& e) {
    if (text) *text = e.what();
    return Report::Unexpected;
  } catch (...) {
    return Report::Unexpected;
  }
  return Report::None;
}

int Errors() {
  std::string text;
  Check(ReportOf(
            [] {
              std::string s;
              s.reserve(s.max_size() + 1);
            },
            &text) == Report::Unexpected &&
            text == "basic_string::_M_create",
        "a string beyond max_size() is an unexpected error with the library's text");
  Check(ReportOf([] { (void)std::string("abc").at(5); }) == Report::Unexpected,
        "std::string::at past the end is an unexpected error");

  // allocator<T>::allocate: more than fits in memory is std::bad_alloc, more
  // than the size type can count is std::bad_array_new_length, a bad_alloc.
  using Big = std::uint64_t;
  const std::size_t tooMany = PTRDIFF_MAX / sizeof(Big) + 1;
  const std::size_t uncountable = SIZE_MAX / sizeof(Big) + 1;
  Check(ReportOf([&] { (void)std::allocator<Big>().allocate(tooMany); }) == Report::OutOfMemory,
        "an allocator asked for too much reports out of memory");
  bool exact = false;
  try {
    (void)std::allocator<Big>().allocate(uncountable);
  } catch (const std::bad_array_new_length&) {
    exact = true;
  } catch (...) {
  }
  Check(exact, "an allocator asked for an uncountable size throws std::bad_array_new_length");
  bool badAlloc = false;
  try {
    (void)std::allocator<Big>().allocate(tooMany);
  } catch (const std::bad_alloc& e) {
    badAlloc = typeid(e) == typeid(std::bad_alloc);
  } catch (...) {
  }
  Check(badAlloc, "... and std::bad_alloc itself for too much");

  // The bookkeeping of exceptions in flight and caught.
  struct Watcher {
    int* seen;
    ~Watcher() { *seen = std::uncaught_exceptions(); }
  };
  int inFlight = -1;
  try {
    Watcher w{&inFlight};
    throw 1;
  } catch (int) {
  }
  Check(inFlight == 1, "one exception is in flight while the stack unwinds");
  Check(std::uncaught_exceptions() == 0, "none once it is caught");
  int outer = 0;
  int inner = 0;
  try {
    try {
      throw 1;
    } catch (int first) {
      try {
        throw 2;
      } catch (int second) {
        inner = second;
      }
      outer = first;
      Check(std::current_exception() != nullptr, "the caught exception is current in its handler");
      throw;
    }
  } catch (int again) {
    Check(again == 1 && outer == 1 && inner == 2,
          "an exception caught inside a handler leaves the outer one to rethrow");
  }
  Check(std::current_exception() == nullptr, "no exception is current after the handlers");
  return failures == 0 ? 0 : 1;
}

DWORD WINAPI ThrowOnThisThread(void*) {
  try {
    throw 1;
  } catch (int) {
  }
  return 0;
}

// Raises and catches, nested and rethrown, many times; counts what went
// wrong into *wrong. With a string, so that the exceptions take memory.
DWORD WINAPI RaiseMany(void* wrong) {
  int& count = *static_cast<int*>(wrong);
  for (int i = 0; i < 20000; ++i) {
    try {
      try {
        throw std::to_string(i);
      } catch (const std::string& first) {
        try {
          throw i + 1;
        } catch (int second) {
          if (second != i + 1) ++count;
        }
        if (std::uncaught_exceptions() != 0 || std::current_exception() == nullptr) ++count;
        throw;
      }
    } catch (const std::string& again) {
      if (again != std::to_string(i)) ++count;
    }
    if (std::current_exception() != nullptr) ++count;
  }
  return 0;
}

int TwoThreads() {
  int wrongThere = 0, wrongHere = 0;
  HANDLE thread = CreateThread(nullptr, 0, RaiseMany, &wrongThere, 0, nullptr);
  if (!thread) return 2;
  RaiseMany(&wrongHere);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  Check(wrongThere == 0 && wrongHere == 0,
        "two threads raise and catch at once, each with its own bookkeeping");
  return failures == 0 ? 0 : 1;
}

int ThirdThread() {
  try {
    throw 1;
  } catch (int) {
  }
  // The second thread's handle stays open, so that the third cannot get
  // its id.
  HANDLE second = CreateThread(nullptr, 0, ThrowOnThisThread, nullptr, 0, nullptr);
  if (!second) return 2;
  WaitForSingleObject(second, INFINITE);
  HANDLE third = CreateThread(nullptr, 0, ThrowOnThisThread, nullptr, 0, nullptr);
  if (!third) return 2;
  WaitForSingleObject(third, INFINITE);
  std::printf("FAIL: the third thread's exception went through\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "errors") return Errors();
  if (mode == "terminate") std::terminate();
  if (mode == "threads") return TwoThreads();
  if (mode == "third") return ThirdThread();
  std::fprintf(stderr, "usage: cxx_runtime_check errors | terminate | threads | third\n");
  return 2;
}
