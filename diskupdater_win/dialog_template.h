// The template of a dialog that has no controls yet: they are made when it starts, sized in pixels.
#pragma once

#include <windows.h>

namespace nelvo::win {

struct alignas(4) DialogTemplate {
    DLGTEMPLATE head;
    WORD menu, windowClass, title;
};

inline DialogTemplate emptyDialogTemplate(DWORD style, DWORD exStyle) {
    DialogTemplate t{};
    t.head.style = style;
    t.head.dwExtendedStyle = exStyle;
    return t;
}

}  // namespace nelvo::win
