// Directory identity by device and inode; private temporary directories made with mkdtemp
// and removed depth-first with unlinkat/openat relative to directory descriptors opened with
// O_NOFOLLOW, so a symbolic link inside is removed itself and never followed.
#include "shell/private_dir.h"

#include "platform/files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void remove_below(int dir_fd) {
    DIR* d = fdopendir(dir_fd);
    if (!d) {
        ::close(dir_fd);
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    int fd = dirfd(d);
    for (const std::string& n : names) {
        struct stat st {};
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) remove_below(sub);
            unlinkat(fd, n.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(fd, n.c_str(), 0);
        }
    }
    closedir(d);
}

} // namespace

bool same_directory(const std::string& a, const std::string& b) {
    FileInfo ia, ib;
    if (!stat_path(a, ia, true) || !stat_path(b, ib, true)) return false;
    return ia.device == ib.device && ia.inode == ib.inode;
}

void remove_tree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) remove_below(fd);
    rmdir(path.c_str());
}

PrivateTempDir::PrivateTempDir(const std::string& parent) {
    std::string base = parent.empty() ? "/tmp" : parent;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string tmpl = base + "/koz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data(); // mkdtemp creates it with mode 0700
}

PrivateTempDir::~PrivateTempDir() {
    if (!path_.empty()) remove_tree(path_);
}
