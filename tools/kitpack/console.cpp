#include "console.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host_fs.h"
#endif

void Write(std::FILE* stream, const std::string& text) {
#ifdef _WIN32
  const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const std::wstring wide = WideOf(text);
  if (GetConsoleMode(handle, &mode)) {
    std::fflush(stream);  // what went out through the stream before comes first
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Redirected: UTF-8, with a name's unpaired surrogate (valid in Windows
  // names, not in UTF-8) as the replacement character.
  std::wstring sound = wide;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    const wchar_t c = sound[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < sound.size() && sound[i + 1] >= 0xDC00 &&
        sound[i + 1] < 0xE000) {
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      sound[i] = L'\xFFFD';
    }
  }
  const std::string bytes = Utf8Of(sound);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
#else
  std::fwrite(text.data(), 1, text.size(), stream);
#endif
}

void PrintLine(const std::string& text) {
  Write(stdout, text + "\n");
}

void ErrorLine(const std::string& text) {
  Write(stderr, text + "\n");
}
