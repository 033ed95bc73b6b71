#pragma once
// The one file in which the program keeps what the user left in its window (SavedState.h), in the
// user's own settings folder. The build picks the adapter: StateFileLinux.cpp (the XDG configuration
// folder, through Qt), StateFileWindows.cpp (the roaming application data folder); tests use a fake.
//
// A replacement is atomic: the new text goes to a temporary file beside the old one, reaches the disk,
// and is then renamed over it. Whenever the program ends, killed half-way included, the file holds
// either the old text whole or the new one whole.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace jdsm {

class StateFile {
  public:
    virtual ~StateFile() = default;

    struct Contents {
        enum class Kind { absent, read, failed } kind = Kind::absent;
        std::string bytes;  // the whole file, when read
    };
    // The file's bytes; absent when there is no file, failed when there is one that cannot be read.
    virtual Contents read() = 0;
    // Replaces the file's contents atomically (creating its folder if need be); false when it could not,
    // and the file is then as it was.
    virtual bool replace(std::string_view bytes) = 0;
    // Renames the file, in its folder, to `name`; false, and nothing renamed, when a file of that name
    // exists already or the rename fails.
    virtual bool moveAside(std::string_view name) = 0;
    // The file's own name ("state.json") and where it is, for the user.
    virtual std::string fileName() const = 0;
    virtual std::string location() const = 0;
};

// The file's name in its folder.
inline constexpr std::string_view kStateFileName = "state.json";
// Set to 1, nothing is read or written (tests, benchmarks, a user who wants a clean start).
inline constexpr char kNoSavedStateVariable[] = "JDSM_NO_SAVED_STATE";

// The user's file on this platform; nullptr when there is no settings folder to keep it in.
std::shared_ptr<StateFile> makeUserStateFile();
// The file `kStateFileName` in `folder` (UTF-8 path), through this platform's adapter. `betweenSteps`,
// when given, runs during each replacement once the new text is written to the temporary file and
// before it is renamed over the file; returning false abandons the replacement there (tests stop or
// fail a save at that moment).
std::shared_ptr<StateFile> makeStateFileIn(std::string folder, std::function<bool()> betweenSteps = {});

}  // namespace jdsm
