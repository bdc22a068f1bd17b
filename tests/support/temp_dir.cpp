/*
 * Creates a uniquely named directory and deletes it with its owner.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test_support {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ternik-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restores access a test may have taken away, which would block removal. Errors go to ec, so
    // nothing throws here.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
