// The benchmark's installer: records the moment it started, as the host's
// clock (nanoseconds since 1970, which is what Wine's clock counts too), and
// the program file it was started from, into C:\quarvel-bench-start.txt, and
// ends. The benchmark appends data to it to give it the size of a real
// installer; what lies after a program's sections does not keep it from
// running.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const unsigned long long since1601 =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const unsigned long long unixNs = (since1601 - 116444736000000000ull) * 100;
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  char line[MAX_PATH + 32];
  const int length = std::snprintf(line, sizeof line, "%llu %s\n", unixNs, self);
  HANDLE file = CreateFileA("C:\\quarvel-bench-start.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD done = 0;
  WriteFile(file, line, static_cast<DWORD>(length), &done, nullptr);
  CloseHandle(file);
  return 0;
}
