#include "support/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ScratchDir::ScratchDir()
{
    // A new folder of our own, or the test fails here: there is no other
    // folder to fall back on, since this one is removed with all it holds.
    const std::string pattern = (std::filesystem::temp_directory_path() / "hvtest-XXXXXX").string();
    std::string made = pattern;
    if (!::mkdtemp(made.data()))
        throw std::runtime_error("cannot make a scratch folder \"" + pattern + "\": " + std::strerror(errno));
    m_path = made + "/";
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& content) const
{
    std::ofstream out(File(name), std::ios::binary);
    out << content;
}

std::string ScratchDir::Read(const std::string& name) const
{
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
