#pragma once
#include <filesystem>

namespace test_support {

// A fresh directory under the system temporary directory, removed with its content
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The temporary HOME of this test process (set up by the shared main()).
const std::filesystem::path& test_home();

}  // namespace test_support
