// waitwindow PROGRAM: waits until a visible top-level window titled
// "Tavrelon-传感器实时监测软件" belongs to a process running PROGRAM (a full
// path), then asks it to close (WM_CLOSE). Exit status 0 when it was found,
// 1 when none appeared within two minutes, 2 for a wrong command line.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

const wchar_t kTitle[] = L"Tavrelon-\u4f20\u611f\u5668\u5b9e\u65f6\u76d1\u6d4b\u8f6f\u4ef6";

struct Search {
    const wchar_t* program;
    HWND found = nullptr;
};

bool runs(DWORD pid, const wchar_t* program)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    wchar_t image[MAX_PATH * 2];
    DWORD size = sizeof image / sizeof image[0];
    const bool same = QueryFullProcessImageNameW(process, 0, image, &size) && _wcsicmp(image, program) == 0;
    CloseHandle(process);
    return same;
}

BOOL CALLBACK visit(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t title[128];
    if (!IsWindowVisible(window) || GetWindowTextW(window, title, 128) <= 0 || std::wcscmp(title, kTitle) != 0)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (!runs(pid, search->program))
        return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: waitwindow PROGRAM\n");
        return 2;
    }
    // The window comes once the program has started, which under wine on a
    // busy machine may take many seconds; two minutes means it never came.
    for (int tries = 0; tries < 1200; ++tries) {
        Search search { argv[1] };
        EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            PostMessageW(search.found, WM_CLOSE, 0, 0);
            return 0;
        }
        Sleep(100);
    }
    std::fprintf(stderr, "waitwindow: no window of %ls appeared\n", argv[1]);
    return 1;
}
