#pragma once
// The handle file of a shop that runs already (beside Wine, for the Windows build's tests and bench):
// one line "host=<name> port=<n> ca=<path> [control_host=<name>]", possibly after a "READY" word.

#include <string>

namespace jdsm::mockshop {

struct HandleFile {
    std::string host = "localhost";         // the name the monitor's requests use
    std::string controlHost = "127.0.0.1";  // the name control requests use, when it differs
    std::string port;
    std::string ca;  // the CA that signed the shop's certificate, as the reader opens it
};

// Throws std::runtime_error when the file cannot be read or names no port and CA file.
HandleFile readHandleFile(const std::string& path);

}  // namespace jdsm::mockshop
