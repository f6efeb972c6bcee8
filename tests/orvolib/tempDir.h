// Scratch directory for one test: created empty, removed with everything in
// it when the holder goes out of scope.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kestrel {
namespace test {

class CTempDir {
public:
    CTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~CTempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& path() const { return m_path; }

    // Writes content to name inside the directory; returns the full path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string file = m_path + "/" + name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + file);
        return file;
    }

    // Copies an existing file in under name; returns the full path.
    std::string copy(const std::string& from, const std::string& name) const {
        const std::string file = m_path + "/" + name;
        std::filesystem::copy_file(from, file, std::filesystem::copy_options::overwrite_existing);
        return file;
    }

private:
    std::string m_path;
};

} // namespace test
} // namespace kestrel
