#pragma once
// A small disk of the test's own: a tmpfs mounted on a fresh folder in a
// user and mount namespace of the process's own, as `unshare -rm` makes
// them, so that a test fills it without filling the machine's disk and
// without privileges. The namespace lasts as long as the process.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavtest {

class SmallDisk {
public:
    // Needs a process without other threads (unshare refuses otherwise):
    // make it before anything that starts one.
    explicit SmallDisk(std::size_t bytes)
    {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            m_error = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            return;
        }
        if (!writeFile("/proc/self/setgroups", "deny") || !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            m_error = "cannot map the user into the namespace";
            return;
        }
        // Mounts made here stay here.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_error = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrelon-disk-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            m_error = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_error = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            ::rmdir(pattern.c_str());
            return;
        }
        m_path = pattern;
    }
    ~SmallDisk()
    {
        if (m_path.empty())
            return;
        ::umount2(m_path.c_str(), MNT_DETACH);
        ::rmdir(m_path.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& error() const { return m_error; }
    const std::filesystem::path& path() const { return m_path; }

private:
    static bool writeFile(const char* path, const std::string& text)
    {
        std::ofstream out(path);
        out << text;
        out.flush();
        return static_cast<bool>(out);
    }

    std::filesystem::path m_path;
    std::string m_error;
};

} // namespace tavtest
