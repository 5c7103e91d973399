#pragma once

#include <string>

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
