/*
 * Finds the temporary directory and performs POSIX file operations that report failure as
 * foundation::Error, with errno turned into an error by posixError. readFileContents reads a
 * regular file or a pipe to its end; writeData writes a uniquely named sibling file, syncs and
 * closes it, then renames it over the target, so the target holds either its old or its new
 * contents.
 */
#include "FileManager.h"

#include "Error.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace foundation {

std::string temporaryDirectory()
{
    // An empty TMPDIR counts as unset.
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env && *env) ? env : "/tmp";
    // dir is never empty here, so back() is valid; "/var/tmp" becomes "/var/tmp/".
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

URL temporaryDirectoryURL()
{
    return URL::fileURL(temporaryDirectory(), true);
}

static Error posixError(int err, const std::string& what)
{
    // ENOENT gets one code and every other errno another; the strerror text follows the caller's
    // message.
    return Error("NSCocoaErrorDomain", err == ENOENT ? 4 : 512,
        Object { { Error::LocalizedDescriptionKey, Value(what + ": " + std::strerror(err)) } });
}

void removeItem(const std::string& path)
{
    // unlink removes no directory, so a directory path throws.
    if (::unlink(path.c_str()) != 0)
        throw posixError(errno, "Could not remove " + path);
}

bool fileExists(const std::string& path)
{
    // True for directories too; a dangling symbolic link counts as absent.
    return ::access(path.c_str(), F_OK) == 0;
}

std::string readFileContents(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw posixError(errno, "Could not read " + path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is saved before close, which could change it.
        int err = errno;
        ::close(fd);
        throw posixError(err, "Could not read " + path);
    }
    // Pipes pass, so that process substitution and piped standard input can be read; the message
    // names the refused kind.
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        ::close(fd);
        const char* kind = S_ISDIR(info.st_mode) ? "it is a directory"
            : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)   ? "it is a device"
                                                                : "it is neither a file nor a pipe";
        throw Error("NSCocoaErrorDomain", 256, Object { { Error::LocalizedDescriptionKey, Value("Could not read " + path + ": " + kind) } });
    }
    std::string contents;
    char buffer[65536];
    // Reads to end of file rather than trusting st_size, which a pipe does not report.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw posixError(err, "Could not read " + path);
        }
        if (n == 0)
            break;
        contents.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return contents;
}

void writeData(const std::vector<unsigned char>& data, const std::string& path)
{
    // A name of this call's own: writers of the same path in one process must
    // not share a temporary file, and one left by someone else is not reused.
    static std::atomic<unsigned long> serial { 0 };
    // For "/a/b", process 42 and serial 1 this gives "/a/b.tmp-42-1"; being in the target's folder
    // keeps the rename on one file system.
    std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    // O_EXCL fails when the name exists, so a leftover file is never written into.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw posixError(errno, "Could not write " + path);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            // Interrupted writes are retried; other failures remove the temporary file.
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw posixError(err, "Could not write " + path);
        }
        done += static_cast<size_t>(n);
    }
    // The rename happens only after the data is synced and the file closed; on any failure errno
    // from that step is reported, the temporary is removed and the target is left as it was.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw posixError(err, "Could not write " + path);
    }
}

}
