#pragma once
// A text that several threads read and write (the device address and the
// user name of the settings: the re-login thread and the command client
// rewrite them while the window paints them and the recorders read them).
// Every read returns a copy taken under the text's own lock; every write
// replaces the whole text under it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : m_text(std::move(text)) {}
    SharedText(const char* text) : m_text(text ? text : "") {}
    SharedText(const SharedText& other) : m_text(other.Get()) {}
    SharedText& operator=(const SharedText& other)
    {
        if (this != &other) Set(other.Get());
        return *this;
    }
    SharedText& operator=(std::string text)
    {
        Set(std::move(text));
        return *this;
    }
    SharedText& operator=(const char* text)
    {
        Set(text ? text : "");
        return *this;
    }

    std::string Get() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_text;
    }
    void Set(std::string text)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_text.swap(text);
    }
    operator std::string() const { return Get(); }

    SharedText& assign(const char* text, size_t length)
    {
        Set(std::string(text, length));
        return *this;
    }
    void clear() { Set(std::string()); }
    bool empty() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_text.empty();
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_text.size();
    }

    friend bool operator==(const SharedText& a, const char* b) { return a.Get() == (b ? b : ""); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.Get() == b; }
    friend bool operator==(const std::string& a, const SharedText& b) { return a == b.Get(); }
    friend bool operator!=(const SharedText& a, const char* b) { return !(a == b); }
    friend bool operator!=(const SharedText& a, const std::string& b) { return !(a == b); }
    friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.Get(); }
    friend std::string operator+(const char* a, const SharedText& b) { return a + b.Get(); }
    friend std::string operator+(const SharedText& a, const std::string& b) { return a.Get() + b; }
    friend std::string operator+(const SharedText& a, const char* b) { return a.Get() + b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.Get(); }

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

// A fixed field of 12 characters without a terminator (the device's MAC
// address as the login reply gives it: twelve hexadecimal digits) that a
// login rewrites while the windows read it: read as a whole copy, written
// whole (the rest cleared), under its own lock.
class SharedMacText {
public:
    static constexpr std::size_t kSize = 12;
    using Bytes = std::array<char, kSize>;

    Bytes Get() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bytes;
    }
    // The first 12 characters of `text` (fewer: the rest is zero).
    void Set(const char* text, std::size_t length)
    {
        Bytes b{};
        if (text) std::memcpy(b.data(), text, std::min(length, kSize));
        std::lock_guard<std::mutex> g(m_lock);
        m_bytes = b;
    }
    void Set(const std::string& text) { Set(text.data(), text.size()); }
    // All 12 characters (zeros included).
    std::string Text() const
    {
        const Bytes b = Get();
        return std::string(b.data(), b.size());
    }

private:
    mutable std::mutex m_lock;
    Bytes m_bytes{};
};
