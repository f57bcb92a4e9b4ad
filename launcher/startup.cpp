// The launcher's start-up: the entry point Windows calls, in place of the
// MinGW runtime's (crt2.o), which the build replaces with this file's object.
//
// The runtime's start-up prepares what a C program may need: the command
// line split into argc and argv, wildcard expansion, the file modes, the
// floating-point unit, signal emulation for processor exceptions, thread
// local storage, the patching of data imported from DLLs. The launcher uses
// none of it (it ignores its command line, computes no floating-point math,
// installs no signal handler, keeps no thread-local data of its own, and is
// linked with --disable-auto-import, so that nothing imported needs
// patching), and all of it together was a good part of the program (the
// manual's section on size has the figures).
//
// What the launcher does need is done here, in the runtime's order: the C
// library is told that this is a GUI program (an abort() then reports in a
// message box rather than on a console that is not there), the static
// constructors run (GCC's __main: they also register the exception tables
// with the unwinder), then WinMain, and exit() with its result, which runs
// what atexit() registered (the static destructors) and ends the process.
#include <windows.h>

#include <cstdlib>

extern "C" {
void __main();
void __set_app_type(int type);
}

// atexit() belongs to the start-up code in the MinGW runtime, not to the C
// library DLL: registered with _onexit, the functions run in exit().
extern "C" int atexit(void (*function)()) {
  return _onexit(reinterpret_cast<_onexit_t>(function)) != nullptr ? 0 : -1;
}

// Windows calls the entry point with a stack aligned to 4 bytes only; the
// code generated for everything else counts on 16.
extern "C" [[noreturn]] [[gnu::force_align_arg_pointer]] void WinMainCRTStartup() {
  constexpr int kGuiApp = 2;  // _GUI_APP
  __set_app_type(kGuiApp);
  __main();
  std::exit(WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT));
}
