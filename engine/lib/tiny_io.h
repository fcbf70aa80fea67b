#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "lib/error.h"
#include "lib/log.h"

namespace quorvel::lib {

// The named failures of the I/O backend; their names appear in the image loader's log lines.
enum class IoError : std::uint8_t {
    PermissionDenied,
    FileNotFound,
    NoDevice,
    SystemResources,
    AccessDenied,
    DeviceBusy,
    PathAlreadyExists,
    NotDir,
    IsDir,
    BadPathName,
    SystemFdQuotaExceeded,
    ProcessFdQuotaExceeded,
    FileBusy,
    FileTooBig,
    NoSpaceLeft,
    ReadOnlyFileSystem,
    SymLinkLoop,
    WouldBlock,
    FileLocksUnsupported,
    NameTooLong,
    InputOutput,
    OperationUnsupported,
    FileSystem,
    Unseekable,
    NotOpenForReading,
    EndOfStream,
    SocketUnconnected,
    ConnectionResetByPeer,
    Timeout,
    Unexpected,
};

std::string_view ioErrorName(IoError e);
inline void put(log::Record &r, IoError e) {
    r.append("error.");
    r.append(ioErrorName(e));
}

template <typename T>
using IoResult = Expected<T, IoError>;

// A file or directory descriptor; `cwd` stands for the current working directory.
using Handle = std::int32_t;
inline constexpr Handle cwd = -2;

// Paths are copied into a buffer of this size with a terminating zero before a system call.
inline constexpr std::size_t max_path_bytes = 1024;

struct OpenFlags {
    // Only reading is offered; the rest are the fixed choices the engine makes.
    bool no_ctty = true;
    bool follow_symlinks = true;
};

enum class FileKind : std::uint8_t {
    block_device,
    character_device,
    directory,
    named_pipe,
    sym_link,
    file,
    unix_domain_socket,
    whiteout,
    door,
    event_port,
    unknown,
};
std::string_view fileKindName(FileKind kind);

struct FileStat {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
    FileKind kind = FileKind::unknown;
    // Nanoseconds since the epoch.
    std::int64_t atime = 0;
    std::int64_t mtime = 0;
    std::int64_t ctime = 0;
};

// An operation record for `operate`; the engine issues only streaming file reads.
struct Operation {
    enum class Kind : std::uint8_t { file_read_streaming, other };
    Kind kind = Kind::file_read_streaming;
    Handle file = -1;
    std::span<const std::span<std::uint8_t>> buffers;
};

// The engine's small I/O backend: a context pointer and a table of file, wait and random-byte
// operations. Screens keep the value they were created with and hand it to screens created
// later; image loading and the paste encoder are its users.
struct TinyIoVtable {
    IoResult<Handle> (*dir_open_file)(void *context, Handle dir, std::span<const std::uint8_t> path, OpenFlags flags);
    // The real path of `path` written to `out`; its length in bytes.
    IoResult<std::size_t> (*dir_real_path_file)(void *context, Handle dir, std::span<const std::uint8_t> path,
                                                std::span<std::uint8_t> out);
    IoResult<void> (*dir_delete_file)(void *context, Handle dir, std::span<const std::uint8_t> path);
    void (*dir_close)(void *context, std::span<const Handle> dirs);
    IoResult<FileStat> (*file_stat)(void *context, Handle file);
    IoResult<std::uint64_t> (*file_length)(void *context, Handle file);
    void (*file_close)(void *context, std::span<const Handle> files);
    IoResult<std::size_t> (*file_read_positional)(void *context, Handle file,
                                                  std::span<const std::span<std::uint8_t>> buffers,
                                                  std::uint64_t offset);
    IoResult<void> (*file_seek_by)(void *context, Handle file, std::int64_t offset);
    IoResult<void> (*file_seek_to)(void *context, Handle file, std::uint64_t offset);
    IoResult<std::size_t> (*file_real_path)(void *context, Handle file, std::span<std::uint8_t> out);
    IoResult<std::size_t> (*operate)(void *context, const Operation &operation);
    // Nothing is ever cancelled and protection is always on.
    bool (*check_cancel)(void *context);
    bool (*swap_cancel_protection)(void *context, bool on);
    // Compare-and-wait on a 32-bit word; a timeout of none waits without limit.
    void (*futex_wait)(void *context, const std::uint32_t *address, std::uint32_t expected, const std::uint64_t *timeout_ns);
    void (*futex_wait_uncancelable)(void *context, const std::uint32_t *address, std::uint32_t expected,
                                    const std::uint64_t *timeout_ns);
    void (*futex_wake)(void *context, const std::uint32_t *address, std::uint32_t max_waiters);
    // Cryptographically secure random bytes; never fails.
    void (*random_secure)(void *context, std::span<std::uint8_t> buffer);
};

struct TinyIo {
    void *context = nullptr;
    const TinyIoVtable *vtable = nullptr;

    // The system's backend, with no context: what the engine interface gives every terminal.
    static TinyIo system();

    IoResult<Handle> dirOpenFile(Handle dir, std::span<const std::uint8_t> path, OpenFlags flags = {}) const {
        return vtable->dir_open_file(context, dir, path, flags);
    }
    IoResult<std::size_t> dirRealPathFile(Handle dir, std::span<const std::uint8_t> path,
                                          std::span<std::uint8_t> out) const {
        return vtable->dir_real_path_file(context, dir, path, out);
    }
    IoResult<void> dirDeleteFile(Handle dir, std::span<const std::uint8_t> path) const {
        return vtable->dir_delete_file(context, dir, path);
    }
    void dirClose(std::span<const Handle> dirs) const { vtable->dir_close(context, dirs); }
    IoResult<FileStat> fileStat(Handle file) const { return vtable->file_stat(context, file); }
    IoResult<std::uint64_t> fileLength(Handle file) const { return vtable->file_length(context, file); }
    void fileClose(std::span<const Handle> files) const { vtable->file_close(context, files); }
    void fileClose(Handle file) const { fileClose(std::span<const Handle>(&file, 1)); }
    IoResult<std::size_t> fileReadPositional(Handle file, std::span<const std::span<std::uint8_t>> buffers,
                                             std::uint64_t offset) const {
        return vtable->file_read_positional(context, file, buffers, offset);
    }
    IoResult<void> fileSeekBy(Handle file, std::int64_t offset) const {
        return vtable->file_seek_by(context, file, offset);
    }
    IoResult<void> fileSeekTo(Handle file, std::uint64_t offset) const {
        return vtable->file_seek_to(context, file, offset);
    }
    IoResult<std::size_t> fileRealPath(Handle file, std::span<std::uint8_t> out) const {
        return vtable->file_real_path(context, file, out);
    }
    IoResult<std::size_t> operate(const Operation &operation) const { return vtable->operate(context, operation); }
    void futexWait(const std::uint32_t *address, std::uint32_t expected, const std::uint64_t *timeout_ns = nullptr) const {
        vtable->futex_wait(context, address, expected, timeout_ns);
    }
    void futexWake(const std::uint32_t *address, std::uint32_t max_waiters) const {
        vtable->futex_wake(context, address, max_waiters);
    }
    void randomSecure(std::span<std::uint8_t> buffer) const { vtable->random_secure(context, buffer); }

    friend bool operator==(const TinyIo &, const TinyIo &) = default;
};

// A buffered reader over an open file: positional reads from its own offset, falling back to
// streaming reads (and seeks) when the file cannot be read positionally, as a pipe cannot.
class FileReader {
public:
    enum class Error : std::uint8_t { ReadFailed, EndOfStream, StreamTooLong, OutOfMemory };

    FileReader(TinyIo io, Handle file, std::span<std::uint8_t> buffer) : io_(io), file_(file), buffer_(buffer) {}

    // Moves to `offset` from the start of the file.
    IoResult<void> seekTo(std::uint64_t offset);
    // Fills `out` completely; EndOfStream when the file ends first.
    std::expected<void, Error> readExact(std::span<std::uint8_t> out);
    // Up to `out.size()` bytes, fewer only at the end of the file; 0 at the end.
    std::expected<std::size_t, Error> readSome(std::span<std::uint8_t> out);
    // The failure behind the last ReadFailed.
    IoError lastError() const { return last_error_; }

private:
    IoResult<std::size_t> readFile(std::span<std::uint8_t> out);
    bool fill();

    TinyIo io_;
    Handle file_;
    std::span<std::uint8_t> buffer_;
    std::size_t start_ = 0; // unread bytes are buffer_[start_, end_)
    std::size_t end_ = 0;
    std::uint64_t position_ = 0; // of the file, after the buffered bytes
    bool streaming_ = false;
    bool at_end_ = false;
    IoError last_error_ = IoError::Unexpected;
};

constexpr std::string_view fileReaderErrorName(FileReader::Error e) {
    switch (e) {
    case FileReader::Error::ReadFailed: return "ReadFailed";
    case FileReader::Error::EndOfStream: return "EndOfStream";
    case FileReader::Error::StreamTooLong: return "StreamTooLong";
    case FileReader::Error::OutOfMemory: return "OutOfMemory";
    }
    return "Unknown";
}

} // namespace quorvel::lib
