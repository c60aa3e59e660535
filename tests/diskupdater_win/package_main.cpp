// A stand-in for an update package ("Files.exe"): its files lie beside it already; it runs
// for as long as a file "hold" lies beside it, so that a test decides when it has ended.
#include <windows.h>

#include <string>

int main() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring hold(self, n);
    hold = hold.substr(0, hold.find_last_of(L"\\/") + 1) + L"hold";
    while (GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(20);
    return 0;
}
