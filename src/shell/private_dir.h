// Directory identities and the shell's private temporary directories. Two paths name the
// same directory when they lead to the same device and inode (symbolic links, "..", bind
// mounts and different spellings all resolve). A private temporary directory is made fresh
// for each use (mkdtemp, mode 0700, below the temporary directory) and removed with
// everything in it when its owner ends, so no stale file of an earlier run is ever picked up.
#pragma once

#include <string>

// True when both paths exist and are the same directory (or file).
bool same_directory(const std::string& a, const std::string& b);

class PrivateTempDir {
  public:
    // Creates "<parent>/koz-XXXXXX"; path() is empty when that failed.
    explicit PrivateTempDir(const std::string& parent);
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    const std::string& path() const { return path_; }
    bool valid() const { return !path_.empty(); }

  private:
    std::string path_;
};

// Removes `path` and everything below it without following symbolic links.
void remove_tree(const std::string& path);
