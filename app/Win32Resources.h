#pragma once
// The identifiers of the program's Windows resources (Win32Program.rc.in). Plain macros only: the
// resource compiler reads this file too.

// The program's icon: Explorer shows the lowest-numbered one as the file's icon.
#define JDSM_ICON_ID 1
