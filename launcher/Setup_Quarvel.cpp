// Setup_Quarvel: the program's entry. It writes the kit it carries into a
// staging folder under the user's temporary folder, decodes the installer and
// starts it, and ends without a window. The only thing a user may see is the
// fatal-error report, after which the program ends with exit code 1.
#include <windows.h>

#include "host_win32.h"
#include "launcher_main.h"

// The command line is ignored.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearchToSystem();
  return LauncherMain();
}
