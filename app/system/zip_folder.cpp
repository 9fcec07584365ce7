/*
 * Packs the regular files under a folder, at any depth, into a new zip archive, and turns each
 * libzip failure into a `SystemFailure`.
 */
#include "app/system/zip_folder.h"

#include <zip.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/client/app_message.h"

namespace korvel::app {

void zipFolder(const std::filesystem::path& folder, const std::filesystem::path& archive) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Sorting makes the entry order independent of the order in which the disk lists them.
    std::sort(files.begin(), files.end());

    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string why = "cannot make " + archive.filename().string() + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        throw SystemFailure(why);
    }
    auto fail = [&](const std::string& what) {
        // The message belongs to the archive handle, so it is copied before the handle is
        // discarded.
        std::string why = what + ": " + zip_strerror(zip);
        zip_discard(zip);
        throw SystemFailure(why);
    };
    for (const fs::path& file : files) {
        // Names are relative to the folder: a/b.txt for logs/a/b.txt when `folder` is logs.
        const std::string name = fs::relative(file, folder).generic_string();
        zip_source_t* source = zip_source_file(zip, file.c_str(), 0, -1);
        if (!source) fail("cannot read " + name);
        if (zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // libzip takes over the source only when adding succeeds.
            zip_source_free(source);
            fail("cannot add " + name);
        }
    }
    // libzip reads the files during this call, so they must still exist; a failed close leaves the
    // handle for `fail` to discard.
    if (zip_close(zip) < 0) fail("cannot write " + archive.filename().string());
}

}  // namespace korvel::app
