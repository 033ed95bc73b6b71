#pragma once
// The composition root: the monitor built from the platform's adapters, run in the platform's window.
// main passes the platform's parts; tests pass fakes for any of them.
//
//     return runMonitorProgram({.makeRequests = makePlatformRequestEngine, ...}, argc, argv);

#include <functional>
#include <memory>
#include <string_view>

#include "app/Endpoints.h"
#include "app/Monitor.h"
#include "app/StateFile.h"
#include "app/UrlOpener.h"
#include "http/RequestEngine.h"

namespace jdsm {

struct ProgramParts {
    // The request engine; nullptr when the platform's HTTP stack cannot be set up.
    std::function<std::shared_ptr<RequestEngine>()> makeRequests;
    std::function<std::shared_ptr<UrlOpener>()> makeOpener;
    std::function<Endpoints()> endpoints;
    // Where the user's window is remembered between runs; empty, or nullptr made: nowhere. Not made when
    // the environment sets JDSM_NO_SAVED_STATE to 1.
    std::function<std::shared_ptr<StateFile>()> makeStateFile;
    // Tells the user why the program cannot start (`message` in UTF-8); returns once the user has seen it.
    std::function<void(std::string_view message, int argc, char** argv)> reportStartFailure;
    // Runs the built monitor in the window and returns the exit code (runProgram).
    std::function<int(Monitor& monitor, int argc, char** argv)> run;
};

// What the user is told when the program cannot reach the network at all.
inline constexpr std::string_view kNoRequestEngineMessage =
    "无法启动：网络组件初始化失败，程序无法访问网络。请检查系统的网络组件后重新启动。";
// The title of that message.
inline constexpr std::string_view kStartFailureTitle = "启动失败";
// The exit code of a program that could not start.
inline constexpr int kStartFailureExitCode = 1;

// Builds the monitor and runs it; the monitor and its engine are gone (their threads joined) when this
// returns. A part that cannot be made ends the program before any window, with a message to the user.
int runMonitorProgram(const ProgramParts& parts, int argc, char** argv);

}  // namespace jdsm
