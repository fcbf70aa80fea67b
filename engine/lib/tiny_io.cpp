#include "lib/tiny_io.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quorvel::lib {

std::string_view ioErrorName(IoError e) {
    switch (e) {
    case IoError::PermissionDenied: return "PermissionDenied";
    case IoError::FileNotFound: return "FileNotFound";
    case IoError::NoDevice: return "NoDevice";
    case IoError::SystemResources: return "SystemResources";
    case IoError::AccessDenied: return "AccessDenied";
    case IoError::DeviceBusy: return "DeviceBusy";
    case IoError::PathAlreadyExists: return "PathAlreadyExists";
    case IoError::NotDir: return "NotDir";
    case IoError::IsDir: return "IsDir";
    case IoError::BadPathName: return "BadPathName";
    case IoError::SystemFdQuotaExceeded: return "SystemFdQuotaExceeded";
    case IoError::ProcessFdQuotaExceeded: return "ProcessFdQuotaExceeded";
    case IoError::FileBusy: return "FileBusy";
    case IoError::FileTooBig: return "FileTooBig";
    case IoError::NoSpaceLeft: return "NoSpaceLeft";
    case IoError::ReadOnlyFileSystem: return "ReadOnlyFileSystem";
    case IoError::SymLinkLoop: return "SymLinkLoop";
    case IoError::WouldBlock: return "WouldBlock";
    case IoError::FileLocksUnsupported: return "FileLocksUnsupported";
    case IoError::NameTooLong: return "NameTooLong";
    case IoError::InputOutput: return "InputOutput";
    case IoError::OperationUnsupported: return "OperationUnsupported";
    case IoError::FileSystem: return "FileSystem";
    case IoError::Unseekable: return "Unseekable";
    case IoError::NotOpenForReading: return "NotOpenForReading";
    case IoError::EndOfStream: return "EndOfStream";
    case IoError::SocketUnconnected: return "SocketUnconnected";
    case IoError::ConnectionResetByPeer: return "ConnectionResetByPeer";
    case IoError::Timeout: return "Timeout";
    case IoError::Unexpected: return "Unexpected";
    }
    return "Unexpected";
}

std::string_view fileKindName(FileKind kind) {
    switch (kind) {
    case FileKind::block_device: return "block_device";
    case FileKind::character_device: return "character_device";
    case FileKind::directory: return "directory";
    case FileKind::named_pipe: return "named_pipe";
    case FileKind::sym_link: return "sym_link";
    case FileKind::file: return "file";
    case FileKind::unix_domain_socket: return "unix_domain_socket";
    case FileKind::whiteout: return "whiteout";
    case FileKind::door: return "door";
    case FileKind::event_port: return "event_port";
    case FileKind::unknown: return "unknown";
    }
    return "unknown";
}

namespace {

// A path as the system wants it: zero-terminated in a buffer of max_path_bytes.
struct CPath {
    char bytes[max_path_bytes];
};

IoResult<void> toCPath(std::span<const std::uint8_t> path, CPath &out) {
    if (!path.empty() && std::memchr(path.data(), 0, path.size())) return std::unexpected(IoError::BadPathName);
    if (path.size() >= max_path_bytes) return std::unexpected(IoError::NameTooLong);
    std::memcpy(out.bytes, path.data(), path.size());
    out.bytes[path.size()] = 0;
    return {};
}

int dirFd(Handle dir) { return dir == cwd ? AT_FDCWD : dir; }

// At most this many buffers go to one vectored call.
constexpr std::size_t max_iovecs = 8;

std::size_t gatherIovecs(std::span<const std::span<std::uint8_t>> buffers, iovec (&out)[max_iovecs]) {
    std::size_t n = 0;
    for (const auto &b : buffers) {
        if (b.empty()) continue;
        out[n++] = iovec{b.data(), b.size()};
        if (n == max_iovecs) break;
    }
    return n;
}

IoError openError(int e) {
    switch (e) {
    case EPERM: return IoError::PermissionDenied;
    case ENOENT:
    case ESRCH: return IoError::FileNotFound;
    case ENXIO:
    case ENODEV: return IoError::NoDevice;
    case ENOMEM: return IoError::SystemResources;
    case EACCES: return IoError::AccessDenied;
    case EBUSY: return IoError::DeviceBusy;
    case EEXIST: return IoError::PathAlreadyExists;
    case ENOTDIR: return IoError::NotDir;
    case EISDIR: return IoError::IsDir;
    case EINVAL:
    case EILSEQ: return IoError::BadPathName;
    case ENFILE: return IoError::SystemFdQuotaExceeded;
    case EMFILE: return IoError::ProcessFdQuotaExceeded;
    case ETXTBSY: return IoError::FileBusy;
    case EFBIG:
    case EOVERFLOW: return IoError::FileTooBig;
    case ENOSPC: return IoError::NoSpaceLeft;
    case EROFS: return IoError::ReadOnlyFileSystem;
    case EMLINK:
    case ELOOP: return IoError::SymLinkLoop;
    case EAGAIN: return IoError::WouldBlock;
    case EOPNOTSUPP: return IoError::FileLocksUnsupported;
    case ENAMETOOLONG: return IoError::NameTooLong;
    default: return IoError::Unexpected;
    }
}

IoResult<Handle> dirOpenFile(void *, Handle dir, std::span<const std::uint8_t> path, OpenFlags flags) {
    CPath p;
    if (auto r = toCPath(path, p); !r) return std::unexpected(r.error());
    int oflags = O_RDONLY | O_CLOEXEC;
    if (flags.no_ctty) oflags |= O_NOCTTY;
    if (!flags.follow_symlinks) oflags |= O_NOFOLLOW;
    while (true) {
        const int fd = ::openat(dirFd(dir), p.bytes, oflags, 0);
        if (fd >= 0) return fd;
        if (errno != EINTR) return std::unexpected(openError(errno));
    }
}

IoResult<std::size_t> fileRealPath(void *, Handle file, std::span<std::uint8_t> out) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file);
    char target[max_path_bytes] = {};
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n < 0) {
        switch (errno) {
        case ENOENT:
        case EBADF: return std::unexpected(IoError::FileNotFound);
        case ENOMEM: return std::unexpected(IoError::SystemResources);
        case EACCES: return std::unexpected(IoError::AccessDenied);
        case ENAMETOOLONG:
        case ENOSPC:
        case ERANGE: return std::unexpected(IoError::NameTooLong);
        default: return std::unexpected(IoError::Unexpected);
        }
    }
    // readlink cuts a longer target silently: a full buffer may have lost its end.
    if (static_cast<std::size_t>(n) >= sizeof target) return std::unexpected(IoError::NameTooLong);
    const std::size_t len = std::strlen(target);
    if (len > out.size()) return std::unexpected(IoError::NameTooLong);
    std::memcpy(out.data(), target, len);
    return len;
}

IoResult<std::size_t> dirRealPathFile(void *context, Handle dir, std::span<const std::uint8_t> path,
                                      std::span<std::uint8_t> out) {
    CPath p;
    if (auto r = toCPath(path, p); !r) return std::unexpected(r.error());
    if (dir == cwd) {
        if (out.size() < max_path_bytes) return std::unexpected(IoError::NameTooLong);
        // realpath wants PATH_MAX bytes of room; let it allocate and copy what fits.
        char *resolved = ::realpath(p.bytes, nullptr);
        if (!resolved) {
            switch (errno) {
            case ENOENT: return std::unexpected(IoError::FileNotFound);
            case EIO: return std::unexpected(IoError::InputOutput);
            case EACCES: return std::unexpected(IoError::AccessDenied);
            case ENOTDIR: return std::unexpected(IoError::NotDir);
            case EOPNOTSUPP: return std::unexpected(IoError::OperationUnsupported);
            case ELOOP: return std::unexpected(IoError::SymLinkLoop);
            case ENAMETOOLONG: return std::unexpected(IoError::NameTooLong);
            default: return std::unexpected(IoError::Unexpected);
            }
        }
        const std::size_t len = std::strlen(resolved);
        if (len >= out.size()) {
            std::free(resolved);
            return std::unexpected(IoError::NameTooLong);
        }
        std::memcpy(out.data(), resolved, len);
        std::free(resolved);
        return len;
    }
    int fd;
    while (true) {
        fd = ::openat(dirFd(dir), p.bytes, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        switch (errno) {
        case ENOMEM: return std::unexpected(IoError::SystemResources);
        case EINVAL:
        case EILSEQ: return std::unexpected(IoError::BadPathName);
        case ENOENT: return std::unexpected(IoError::FileNotFound);
        case EIO: return std::unexpected(IoError::InputOutput);
        case EACCES: return std::unexpected(IoError::AccessDenied);
        case ENOTDIR: return std::unexpected(IoError::NotDir);
        case EOPNOTSUPP: return std::unexpected(IoError::OperationUnsupported);
        case ELOOP: return std::unexpected(IoError::SymLinkLoop);
        case ENAMETOOLONG: return std::unexpected(IoError::NameTooLong);
        default: return std::unexpected(IoError::Unexpected);
        }
    }
    auto result = fileRealPath(context, fd, out);
    ::close(fd);
    return result;
}

IoResult<void> dirDeleteFile(void *, Handle dir, std::span<const std::uint8_t> path) {
    CPath p;
    if (auto r = toCPath(path, p); !r) return std::unexpected(r.error());
    while (::unlinkat(dirFd(dir), p.bytes, 0) != 0) {
        switch (errno) {
        case EINTR: continue;
        case EPERM: {
            struct stat st;
            if (::fstatat(dirFd(dir), p.bytes, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                return std::unexpected(IoError::IsDir);
            return std::unexpected(IoError::PermissionDenied);
        }
        case ENOENT: return std::unexpected(IoError::FileNotFound);
        case EIO: return std::unexpected(IoError::FileSystem);
        case ENOMEM: return std::unexpected(IoError::SystemResources);
        case EACCES: return std::unexpected(IoError::AccessDenied);
        case EBUSY: return std::unexpected(IoError::FileBusy);
        case ENOTDIR: return std::unexpected(IoError::NotDir);
        case EISDIR: return std::unexpected(IoError::IsDir);
        case EROFS: return std::unexpected(IoError::ReadOnlyFileSystem);
        case ELOOP: return std::unexpected(IoError::SymLinkLoop);
        case ENAMETOOLONG: return std::unexpected(IoError::NameTooLong);
        case EILSEQ: return std::unexpected(IoError::BadPathName);
        default: return std::unexpected(IoError::Unexpected);
        }
    }
    return {};
}

void closeAll(void *, std::span<const Handle> handles) {
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    for (Handle h : handles) ::close(h);
}

FileKind kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFIFO: return FileKind::named_pipe;
    case S_IFCHR: return FileKind::character_device;
    case S_IFDIR: return FileKind::directory;
    case S_IFBLK: return FileKind::block_device;
    case S_IFREG: return FileKind::file;
    case S_IFLNK: return FileKind::sym_link;
    case S_IFSOCK: return FileKind::unix_domain_socket;
    default: return FileKind::unknown;
    }
}

std::int64_t nanoseconds(const timespec &t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

IoResult<FileStat> fileStat(void *, Handle file) {
    struct stat st;
    while (::fstat(file, &st) != 0) {
        switch (errno) {
        case EINTR: continue;
        case ENOMEM: return std::unexpected(IoError::SystemResources);
        case EACCES: return std::unexpected(IoError::AccessDenied);
        default: return std::unexpected(IoError::Unexpected);
        }
    }
    return FileStat{
        .inode = static_cast<std::uint64_t>(st.st_ino),
        .size = static_cast<std::uint64_t>(st.st_size),
        .permissions = static_cast<std::uint32_t>(st.st_mode & 07777),
        .kind = kindOf(st.st_mode),
        .atime = nanoseconds(st.st_atim),
        .mtime = nanoseconds(st.st_mtim),
        .ctime = nanoseconds(st.st_ctim),
    };
}

IoResult<std::uint64_t> fileLength(void *context, Handle file) {
    auto st = fileStat(context, file);
    if (!st) return std::unexpected(st.error());
    return st->size;
}

IoResult<std::size_t> fileReadPositional(void *, Handle file, std::span<const std::span<std::uint8_t>> buffers,
                                         std::uint64_t offset) {
    iovec iov[max_iovecs];
    const std::size_t n = gatherIovecs(buffers, iov);
    if (n == 0) return 0;
    while (true) {
        const ssize_t got = ::preadv(file, iov, static_cast<int>(n), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        switch (errno) {
        case EINTR:
        case ETIMEDOUT: continue;
        case EIO: return std::unexpected(IoError::InputOutput);
        case ENXIO:
        case ESPIPE:
        case EOVERFLOW: return std::unexpected(IoError::Unseekable);
        case EBADF: return std::unexpected(IoError::NotOpenForReading);
        case ENOMEM:
        case ENOBUFS: return std::unexpected(IoError::SystemResources);
        case EISDIR: return std::unexpected(IoError::IsDir);
        case EAGAIN: return std::unexpected(IoError::WouldBlock);
        default: return std::unexpected(IoError::Unexpected);
        }
    }
}

IoResult<void> seek(Handle file, off_t offset, int whence) {
    while (::lseek(file, offset, whence) < 0) {
        switch (errno) {
        case EINTR: continue;
        case ENXIO:
        case EINVAL:
        case ESPIPE:
        case EOVERFLOW: return std::unexpected(IoError::Unseekable);
        default: return std::unexpected(IoError::Unexpected);
        }
    }
    return {};
}

IoResult<void> fileSeekBy(void *, Handle file, std::int64_t offset) { return seek(file, offset, SEEK_CUR); }
IoResult<void> fileSeekTo(void *, Handle file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(IoError::Unseekable);
    return seek(file, static_cast<off_t>(offset), SEEK_SET);
}

IoResult<std::size_t> operate(void *, const Operation &operation) {
    if (operation.kind != Operation::Kind::file_read_streaming) return std::unexpected(IoError::OperationUnsupported);
    iovec iov[max_iovecs];
    const std::size_t n = gatherIovecs(operation.buffers, iov);
    if (n == 0) return 0;
    while (true) {
        const ssize_t got = ::readv(operation.file, iov, static_cast<int>(n));
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == 0) return std::unexpected(IoError::EndOfStream);
        switch (errno) {
        case EINTR:
        case ETIMEDOUT: continue;
        case ENOMEM:
        case ENOBUFS: return std::unexpected(IoError::SystemResources);
        case ENOTCONN: return std::unexpected(IoError::SocketUnconnected);
        case EAGAIN: return std::unexpected(IoError::WouldBlock);
        case EIO: return std::unexpected(IoError::InputOutput);
        case ECONNRESET: return std::unexpected(IoError::ConnectionResetByPeer);
        case EBADF: return std::unexpected(IoError::NotOpenForReading);
        case EISDIR: return std::unexpected(IoError::IsDir);
        default: return std::unexpected(IoError::Unexpected);
        }
    }
}

bool checkCancel(void *) { return true; }
bool swapCancelProtection(void *, bool) { return true; }

// 4,294,967,295,000 ns (the largest microsecond count in 32 bits) or more waits without limit.
constexpr std::uint64_t unlimited_wait_ns = 4'294'967'295'000;

void futexWait(void *, const std::uint32_t *address, std::uint32_t expected, const std::uint64_t *timeout_ns) {
    timespec ts{};
    timespec *limit = nullptr;
    if (timeout_ns && *timeout_ns < unlimited_wait_ns) {
        // Whole microseconds, at least one.
        const std::uint64_t us = *timeout_ns / 1000 == 0 ? 1 : *timeout_ns / 1000;
        ts.tv_sec = static_cast<time_t>(us / 1'000'000);
        ts.tv_nsec = static_cast<long>(us % 1'000'000 * 1000);
        limit = &ts;
    }
    while (::syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0) != 0 && errno == EINTR) {
    }
}

void futexWake(void *, const std::uint32_t *address, std::uint32_t max_waiters) {
    const int count = max_waiters > 1 ? INT_MAX : static_cast<int>(max_waiters);
    ::syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void randomSecure(void *, std::span<std::uint8_t> buffer) {
    if (!buffer.empty()) arc4random_buf(buffer.data(), buffer.size());
}

constexpr TinyIoVtable system_vtable{
    .dir_open_file = &dirOpenFile,
    .dir_real_path_file = &dirRealPathFile,
    .dir_delete_file = &dirDeleteFile,
    .dir_close = &closeAll,
    .file_stat = &fileStat,
    .file_length = &fileLength,
    .file_close = &closeAll,
    .file_read_positional = &fileReadPositional,
    .file_seek_by = &fileSeekBy,
    .file_seek_to = &fileSeekTo,
    .file_real_path = &fileRealPath,
    .operate = &operate,
    .check_cancel = &checkCancel,
    .swap_cancel_protection = &swapCancelProtection,
    .futex_wait = &futexWait,
    .futex_wait_uncancelable = &futexWait,
    .futex_wake = &futexWake,
    .random_secure = &randomSecure,
};

} // namespace

TinyIo TinyIo::system() { return TinyIo{nullptr, &system_vtable}; }

// ---- FileReader

IoResult<std::size_t> FileReader::readFile(std::span<std::uint8_t> out) {
    const std::span<std::uint8_t> one[1] = {out};
    if (!streaming_) {
        auto got = io_.fileReadPositional(file_, one, position_);
        if (got || got.error() != IoError::Unseekable) return got;
        // Not positionally readable (a pipe): stream from here on.
        streaming_ = true;
        if (position_ != 0)
            if (auto s = io_.fileSeekTo(file_, position_); !s) return std::unexpected(s.error());
    }
    auto got = io_.operate(Operation{.kind = Operation::Kind::file_read_streaming, .file = file_, .buffers = one});
    if (!got && got.error() == IoError::EndOfStream) return 0;
    return got;
}

bool FileReader::fill() {
    start_ = end_ = 0;
    if (at_end_) return true;
    auto got = readFile(buffer_);
    if (!got) {
        last_error_ = got.error();
        return false;
    }
    if (*got == 0) at_end_ = true;
    end_ = *got;
    position_ += *got;
    return true;
}

IoResult<void> FileReader::seekTo(std::uint64_t offset) {
    start_ = end_ = 0;
    at_end_ = false;
    if (streaming_)
        if (auto s = io_.fileSeekTo(file_, offset); !s) return s;
    position_ = offset;
    return {};
}

std::expected<std::size_t, FileReader::Error> FileReader::readSome(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (start_ == end_) {
            if (at_end_) break;
            // A large request skips the buffer.
            if (out.size() - done >= buffer_.size()) {
                auto got = readFile(out.subspan(done));
                if (!got) {
                    last_error_ = got.error();
                    return std::unexpected(Error::ReadFailed);
                }
                if (*got == 0) {
                    at_end_ = true;
                    break;
                }
                position_ += *got;
                done += *got;
                continue;
            }
            if (!fill()) return std::unexpected(Error::ReadFailed);
            if (start_ == end_) break;
        }
        const std::size_t n = std::min(end_ - start_, out.size() - done);
        std::memcpy(out.data() + done, buffer_.data() + start_, n);
        start_ += n;
        done += n;
    }
    return done;
}

std::expected<void, FileReader::Error> FileReader::readExact(std::span<std::uint8_t> out) {
    auto got = readSome(out);
    if (!got) return std::unexpected(got.error());
    if (*got < out.size()) return std::unexpected(Error::EndOfStream);
    return {};
}

} // namespace quorvel::lib
