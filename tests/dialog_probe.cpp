// Reports, from another process, the filters that the Open dialog of a
// running simdgray lists, as their characters (UTF-8), one line each.
#include <windows.h>

#include <stdio.h>

// The dialog's file type list, as the system's Open dialog numbers it.
static const int kFileTypeList = 0x470;

int main()
{
    HWND dialog = FindWindowA("#32770", nullptr);
    HWND list = dialog != nullptr ? GetDlgItem(dialog, kFileTypeList) : nullptr;
    if (list == nullptr) {
        fputs("no Open dialog with a file type list\n", stderr);
        return 1;
    }
    LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t label[256];
        if (SendMessageW(list, CB_GETLBTEXTLEN, (WPARAM)i, 0) >= 256)
            return 1;
        SendMessageW(list, CB_GETLBTEXT, (WPARAM)i, (LPARAM)label);
        char text[1024];
        WideCharToMultiByte(CP_UTF8, 0, label, -1, text, sizeof text, nullptr, nullptr);
        printf("%s\n", text);
    }
    return 0;
}
