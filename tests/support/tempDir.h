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
        std::string pattern = (std::filesystem::temp_directory_path() / "brisa-test-XXXXXX").string();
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
    // The full path of `name` inside the directory.
    std::string file(const std::string& name) const { return m_path + "/" + name; }

    // Writes content to name inside the directory; returns the full path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string path = file(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path);
        return path;
    }

    // Copies an existing file in under name; returns the full path.
    std::string copy(const std::string& from, const std::string& name) const {
        const std::string path = file(name);
        std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

private:
    std::string m_path;
};

} // namespace test
} // namespace kestrel
