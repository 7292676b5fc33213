#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

namespace zal::test_support {

// A fresh directory under the system's temporary folder, removed with everything in it at the end.
// It and the files written into it can be changed by their owner alone, whatever the umask, as
// the library reads resource files only then.
class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("zal-access-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                 "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

    // Makes the folder `name` of the directory, with every folder on the way to it that is not
    // there yet, each readable by all and writable by its owner alone (0755), and returns its path.
    std::filesystem::path Folder(const std::filesystem::path& name) const {
        using std::filesystem::perms;
        std::filesystem::path folder = path_;
        for (const std::filesystem::path& part : name) {
            folder /= part;
            if (std::filesystem::create_directory(folder)) {
                std::filesystem::permissions(folder, perms::owner_all | perms::group_read |
                                                         perms::group_exec | perms::others_read |
                                                         perms::others_exec);
            }
        }
        return folder;
    }

    // Writes `content` byte for byte into a file of the directory and returns its path.
    std::filesystem::path Write(const std::string& name, std::string_view content) const {
        const std::filesystem::path file = path_ / name;
        {
            std::ofstream out(file, std::ios::binary);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        SafeMode(file);
        return file;
    }

    // Makes `file` readable by all and writable by its owner alone (0644).
    static void SafeMode(const std::filesystem::path& file) {
        using std::filesystem::perms;
        std::error_code ignored;
        std::filesystem::permissions(
            file, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
            ignored);
    }

private:
    std::filesystem::path path_;
};

// The whole content of a file, byte for byte; empty when it cannot be read.
inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in) {
        content << in.rdbuf();
    }
    return content.str();
}

}  // namespace zal::test_support
