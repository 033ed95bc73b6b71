/*
 * Tells Wine from Windows by whether the loaded ntdll exports wine_get_version.
 */
#include "http/WineDetection.h"

#include <windows.h>

namespace jdsm::detail {

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // A missing module or export both give false.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace jdsm::detail
