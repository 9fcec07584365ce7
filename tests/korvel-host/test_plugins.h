#pragma once
// Paths of the plugin libraries built for these tests, and a scratch folder.

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace korvel_host::testing {

inline std::string plugin_path(const std::string& name) {
    return std::string(KORVEL_TEST_PLUGIN_DIR) + "/" + name + ".so";
}

// Counters the test plugin library exports, read from its one loaded image.
inline int library_counter(const std::string& library, const char* symbol) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return -1;
    auto* counter = reinterpret_cast<int (*)()>(::dlsym(handle, symbol));
    int value = counter ? counter() : -1;
    ::dlclose(handle);  // balances the NOLOAD reference only; the library stays
    return value;
}

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-host-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace korvel_host::testing
