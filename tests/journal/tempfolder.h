#pragma once
// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

namespace tavtest {

class TempFolder {
public:
    TempFolder()
    {
        // A name nobody has taken: create_directory says whether it made it.
        std::random_device seed;
        std::mt19937_64 random(seed());
        const std::filesystem::path tmp = std::filesystem::temp_directory_path();
        for (int tries = 0; tries < 100 && m_path.empty(); ++tries) {
            const std::filesystem::path candidate = tmp / ("tavrelon-journal-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec))
                m_path = candidate;
        }
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tavtest
