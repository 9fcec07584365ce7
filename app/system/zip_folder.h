#pragma once
// Packs a folder into a zip archive with the folder's files at the archive's top level
// (no parent folder), sub-folders as paths inside it. Throws with a sentence on failure;
// an archive that failed is not left behind.

#include <filesystem>

namespace korvel::app {

void zipFolder(const std::filesystem::path& folder, const std::filesystem::path& archive);

}  // namespace korvel::app
