#pragma once
// Hands things to the desktop: folders go to the user's file browser.
#include <optional>
#include <string>

namespace fv {

// Opens the folder with the desktop's default handler for directories.
// The path is passed as a file URI, never through a shell. Gives the
// desktop's reason when it could not.
std::optional<std::string> openFolderInFileBrowser(const std::string& path);

}  // namespace fv
