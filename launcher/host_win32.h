// The Win32 side of the launcher that has no counterpart on other hosts:
// the DLL search restriction.
#pragma once

// Limits the search for DLLs loaded from now on to the system folder, so that
// a DLL placed next to the program (typically in a Downloads folder) is never
// loaded into it. Does nothing on a system without SetDefaultDllDirectories.
void RestrictDllSearchToSystem();
