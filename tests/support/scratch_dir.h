#pragma once
// A temporary folder that stands in for the program folder during a test: a
// new folder under $TMPDIR (else /tmp), removed with what it holds at the
// end. Where none can be made, the constructor throws, which fails the test.
#include <string>

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    // The folder, ending with "/".
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + name; }
    void Write(const std::string& name, const std::string& content) const;
    std::string Read(const std::string& name) const;

private:
    std::string m_path;
};
