// Works the monitor's window as an operator does, for the end-to-end test
// under wine: finds the window by its title, and clicks its open button with
// the mouse (SendInput, so wine delivers it as real input), or closes it.
//
//   drive_window open    click "打开串口" once the window is there
//   drive_window close   close the window as its close button does
//
// Exits 0 when done, 1 when the window did not appear within 60 s.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

const wchar_t kTitle[] = L"Tavrelon-传感器实时监测软件";
// The open button's centre in the window's client area: Panel1 lies at
// (0, 48) under Panel3, the button at (652, 23) in it, 100 x 30.
constexpr POINT kOpenButton { 652 + 50, 48 + 23 + 15 };

HWND findWindow()
{
    for (int i = 0; i < 600; ++i) {
        if (HWND w = ::FindWindowW(nullptr, kTitle); w && ::IsWindowVisible(w))
            return w;
        ::Sleep(100);
    }
    return nullptr;
}

void click(HWND w, POINT client)
{
    ::SetForegroundWindow(w);
    POINT p = client;
    ::ClientToScreen(w, &p);
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3] {};
    for (INPUT& i : in)
        i.type = INPUT_MOUSE;
    in[0].mi.dx = static_cast<LONG>((p.x * 65535LL + width / 2) / (width - 1));
    in[0].mi.dy = static_cast<LONG>((p.y * 65535LL + height / 2) / (height - 1));
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &in[0], sizeof(INPUT));
    ::Sleep(200);
    ::SendInput(1, &in[1], sizeof(INPUT));
    ::Sleep(100);
    ::SendInput(1, &in[2], sizeof(INPUT));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "open") != 0 && std::strcmp(argv[1], "close") != 0)) {
        std::fprintf(stderr, "usage: drive_window open|close\n");
        return 2;
    }
    HWND w = findWindow();
    if (!w) {
        std::fprintf(stderr, "drive_window: no window titled as the monitor's\n");
        return 1;
    }
    if (std::strcmp(argv[1], "open") == 0) {
        ::Sleep(500); // laid out and painted once
        click(w, kOpenButton);
    } else {
        ::PostMessageW(w, WM_CLOSE, 0, 0);
    }
    return 0;
}
