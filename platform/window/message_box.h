// Public: message boxes as the program knows them: the application title as
// caption (app_title), an icon, Chinese button labels ("确定"; "是(Y)" and
// "否(N)", which Y and N answer, alone or with Alt), the default button
// focused, Escape answering an OK box with IDOK and doing nothing in a Yes/No
// box (which has no close box either). GUI thread only; the box runs its own
// modal loop, so sends from other threads go on.
#pragma once

#include <string>

namespace platform {
namespace window {

// type: MB_OK or MB_YESNO, with MB_ICONERROR, MB_ICONWARNING (=
// MB_ICONEXCLAMATION), MB_ICONQUESTION, MB_ICONINFORMATION or no icon, and
// MB_DEFBUTTON1/2.
// Answers IDOK, IDYES or IDNO; 0 off the GUI thread.
int message_box(const std::string& text, unsigned type);

}  // namespace window
}  // namespace platform
