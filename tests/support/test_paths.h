#pragma once

#include <string>
#include <vector>

// The shared market data folder (a_shares.csv): $QUORVEX_SHARED_DATA, else ../shared/data
// beside the repository. Empty when neither exists.
std::string SharedDataDir();

// A fresh temporary folder removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Reads a whole file ("" when missing) and writes one (parents must exist).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Sets (or, given no value, unsets) an environment variable for the lifetime of the object,
// restoring the old value.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    explicit ScopedEnv(const char* name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had;
    std::string m_old;
};

// A chain of folders below `top` whose path is longer than PATH_MAX, made and entered one step
// at a time (no path names its bottom). Fd() is the bottom folder's descriptor; the chain and
// the files named in the destructor's list go when the object does.
class DeepFolder {
public:
    explicit DeepFolder(const std::string& top);
    ~DeepFolder();
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    bool Made() const { return m_levels.size() > 1 && m_levels.back() >= 0; }
    int Fd() const { return m_levels.back(); }
    // A whole file at the bottom, read through the folder's descriptor ("" when missing).
    std::string Read(const std::string& name) const;

private:
    std::vector<int> m_levels;
};
