/*
 * Runs this test binary again through cmd.exe with the given flag, reading its merged standard
 * output and error in binary mode so the bytes arrive untranslated.
 */
#include <windows.h>

#include <cstdio>

#include "app/WideText.h"
#include "app/tests/ChildProcess.h"

namespace jdsm::test {

ChildRun runChild(std::string_view flag) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // cmd.exe drops the outer quotes of the whole command.
    const std::wstring command = L"\"\"" + std::wstring(self) + L"\" " + toWide(flag) + L" 2>&1\"";
    ChildRun run;
    FILE* child = _wpopen(command.c_str(), L"rb");
    // A pipe that fails to open leaves the status at -1 and the output empty.
    if (!child) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
        run.output.append(buffer, n);
    run.status = _pclose(child);
    return run;
}

}  // namespace jdsm::test
